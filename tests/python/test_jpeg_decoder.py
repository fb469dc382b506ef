import copy
import io
import pickle
import shutil
import subprocess
import threading

import numpy as np
import pytest
from PIL import Image as PILImage

from ZembrakCameraAPI import (
    ErrorType,
    FileFormat,
    Image,
    JPEGDecoder,
    JpegScale,
    PayloadType,
    PixelFormat,
)


def pillow_jpeg(width=37, height=23, subsampling=2, seed=11):
    """A colourful JPEG with odd dimensions, so edge blocks and chroma upsampling both matter."""
    ys, xs = np.mgrid[0:height, 0:width]
    rng = np.random.default_rng(seed)
    rgb = np.stack([xs * 255 // width, ys * 255 // height, (xs * ys) % 256], axis=-1).astype(np.int16)
    rgb = np.clip(rgb + rng.integers(-20, 20, rgb.shape), 0, 255).astype(np.uint8)
    out = io.BytesIO()
    PILImage.fromarray(rgb, "RGB").save(out, "JPEG", quality=85, subsampling=subsampling)
    return out.getvalue()


def jpeg_image(data, frame_num=0, time_stamp=0):
    img = Image()
    img.create_jpeg(0, 0, PixelFormat.RGB8, len(data))
    img.data = data
    img.frame_num, img.time_stamp = frame_num, time_stamp
    return img


def djpeg_rgb(tmp_path, data, scale=None):
    """Reference decode by libjpeg-turbo's djpeg with the fast integer DCT."""
    source = tmp_path / "in.jpg"
    source.write_bytes(data)
    args = ["djpeg", "-dct", "fast", "-ppm"]
    if scale:
        args += ["-scale", scale]
    ppm = subprocess.run(args + [str(source)], check=True, capture_output=True, timeout=60).stdout
    with PILImage.open(io.BytesIO(ppm)) as pil:
        return np.asarray(pil.convert("RGB"))


@pytest.fixture
def decoder():
    d = JPEGDecoder()
    assert d.initialize().get_type() == ErrorType.ZBK_OK
    return d


needs_djpeg = pytest.mark.skipif(shutil.which("djpeg") is None, reason="djpeg not installed")


@needs_djpeg
@pytest.mark.parametrize("subsampling", [0, 1, 2])
@pytest.mark.parametrize(
    "scale, djpeg_scale",
    [(JpegScale.Scale1_1, None), (JpegScale.Scale1_2, "1/2"), (JpegScale.Scale1_4, "1/4"),
     (JpegScale.Scale1_8, "1/8")],
)
def test_decode_matches_djpeg(tmp_path, decoder, subsampling, scale, djpeg_scale):
    data = pillow_jpeg(subsampling=subsampling)
    reference = djpeg_rgb(tmp_path, data, djpeg_scale)
    src, dst = jpeg_image(data, frame_num=7, time_stamp=99), Image()
    err = decoder.decode(src, dst, PixelFormat.RGB8, scale)
    assert err.get_type() == ErrorType.ZBK_OK
    h, w = reference.shape[:2]
    assert (dst.width, dst.height, dst.pixel_format, dst.data_size) == (w, h, PixelFormat.RGB8, w * h * 3)
    np.testing.assert_array_equal(dst.data.reshape(h, w, 3), reference)
    assert (dst.frame_num, dst.time_stamp) == (7, 99)


@needs_djpeg
def test_decode_to_other_formats_goes_through_conversion(tmp_path, decoder):
    data = pillow_jpeg()
    reference = djpeg_rgb(tmp_path, data)
    h, w = reference.shape[:2]
    src = jpeg_image(data)
    rgba, bgr = Image(), Image()
    assert decoder.decode(src, rgba, PixelFormat.RGBa8).get_type() == ErrorType.ZBK_OK
    np.testing.assert_array_equal(rgba.data.reshape(h, w, 4)[..., :3], reference)
    assert decoder.decode(src=src, dst=bgr, pixel_format=PixelFormat.BGR8).get_type() == ErrorType.ZBK_OK
    np.testing.assert_array_equal(bgr.data.reshape(h, w, 3)[..., ::-1], reference)


def test_loaded_jpeg_file_decodes(tmp_path, decoder):
    path = tmp_path / "pic.jpg"
    path.write_bytes(pillow_jpeg())
    src, dst = Image(), Image()
    assert src.load(str(path)).get_type() == ErrorType.ZBK_OK
    assert src.payload_type == PayloadType.PT_JPEG
    assert decoder.decode(src, dst, PixelFormat.RGB8).get_type() == ErrorType.ZBK_OK
    assert (dst.width, dst.height) == (37, 23)


def test_decoder_lifecycle_and_library_errors():
    d = JPEGDecoder()
    assert d.is_initialized() is False
    src = jpeg_image(pillow_jpeg())
    dst = Image()
    assert d.decode(src, dst, PixelFormat.RGB8).get_type() == ErrorType.ZBK_ERROR_NOT_INITIALIZED_JPEG_DECODER
    assert d.release().get_type() == ErrorType.ZBK_OK
    assert d.initialize().get_type() == ErrorType.ZBK_OK
    assert d.initialize().get_type() == ErrorType.ZBK_OK
    assert d.is_initialized() is True

    not_jpeg = Image()
    not_jpeg.create(4, 4, PixelFormat.Mono8)
    assert d.decode(not_jpeg, dst, PixelFormat.RGB8).get_type() == ErrorType.ZBK_ERROR_FORMAT_NOT_SUPPORTED
    garbage = jpeg_image(b"\xff\xd8" + bytes(50))
    assert d.decode(garbage, dst, PixelFormat.RGB8).get_type() == ErrorType.ZBK_ERROR_FAILED_TO_DECODE_JPEG
    truncated = jpeg_image(pillow_jpeg()[:40])
    assert d.decode(truncated, dst, PixelFormat.RGB8).get_type() != ErrorType.ZBK_OK
    # A data size written beyond the buffer is bounded by the allocation, never read past it.
    src.data_size = 10**6
    d.decode(src, dst, PixelFormat.RGB8)

    assert d.release().get_type() == ErrorType.ZBK_OK
    assert d.is_initialized() is False


@pytest.mark.parametrize(
    "args",
    [
        ("src", None, PixelFormat.RGB8),
        (None, "dst", PixelFormat.RGB8),
        ("src", "dst", "dst"),
        ("src", "dst", PixelFormat.RGB8, PixelFormat.RGB8),
        ("src", "dst", 0x02180014),
        ("src", "dst"),
    ],
)
def test_decode_argument_errors_raise_type_error(decoder, args):
    images = {"src": jpeg_image(pillow_jpeg()), "dst": Image()}
    call = [images[a] if isinstance(a, str) else a for a in args]
    with pytest.raises(TypeError):
        decoder.decode(*call)


def test_decoder_cannot_be_copied_or_pickled(decoder):
    for attempt in (copy.copy, copy.deepcopy, pickle.dumps):
        with pytest.raises(TypeError):
            attempt(decoder)
    with pytest.raises(AttributeError):
        decoder.extra = 1


def test_decode_keeps_earlier_views_of_dst_valid(decoder):
    dst = Image()
    dst.create(4, 4, PixelFormat.Mono8)
    dst.data = bytes(range(16))
    view = dst.data
    assert decoder.decode(jpeg_image(pillow_jpeg()), dst, PixelFormat.RGB8).get_type() == ErrorType.ZBK_OK
    assert bytes(view) == bytes(range(16))


def test_in_place_decode_keeps_views_of_the_compressed_bytes(decoder):
    data = pillow_jpeg()
    img = jpeg_image(data)
    view = img.data
    assert decoder.decode(img, img, PixelFormat.RGB8).get_type() == ErrorType.ZBK_OK
    assert (img.width, img.height, img.pixel_format) == (37, 23, PixelFormat.RGB8)
    others = [jpeg_image(bytes(len(data))) for _ in range(20)]
    assert bytes(view) == data
    del others


def test_threads_share_one_decoder(decoder):
    data = pillow_jpeg(width=160, height=120)
    expected = Image()
    decoder.decode(jpeg_image(data), expected, PixelFormat.RGB8)
    failures = []

    def work():
        src, dst = jpeg_image(data), Image()
        for _ in range(20):
            if decoder.decode(src, dst, PixelFormat.RGB8).get_type() != ErrorType.ZBK_OK:
                failures.append("error")
            elif bytes(dst.data) != bytes(expected.data):
                failures.append("pixels")
            decoder.is_initialized()

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(120)
    assert not failures


def test_decode_releases_the_interpreter_lock(decoder, thread_probe):
    src, dst = jpeg_image(pillow_jpeg(width=1600, height=1200)), Image()

    def decode():
        assert decoder.decode(src, dst, PixelFormat.RGB8).get_type() == ErrorType.ZBK_OK

    assert thread_probe.ran_during(decode)
