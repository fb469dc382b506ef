import copy
import shutil
import subprocess

import numpy as np
import pytest

from ZembrakCameraAPI import (
    ErrorType,
    FrameType,
    H264Decoder,
    H265Decoder,
    Image,
    PayloadType,
    PixelFormat,
)

WIDTH, HEIGHT, FRAMES = 64, 48, 12

CODECS = {
    # decoder, payload type, encoder arguments, not-initialised code, key-frame NAL types
    "h264": (H264Decoder, PayloadType.PT_ZBK_H264, ["-c:v", "libx264", "-x264-params", "aud=1:bframes=0"],
             ErrorType.ZBK_ERROR_NOT_INITIALIZED_H264_DECODER),
    "hevc": (H265Decoder, PayloadType.PT_ZBK_H265, ["-c:v", "libx265", "-x265-params", "aud=1:bframes=0:log-level=error"],
             ErrorType.ZBK_ERROR_NOT_INITIALIZED_H265_DECODER),
}


def compressed(payload, payload_type, frame_type=FrameType.FT_H26X_P):
    image = Image()
    image.create(len(payload), 0, payload_type)
    image.data = np.frombuffer(payload, dtype=np.uint8)
    image.frame_type = frame_type
    return image


def nal_units(stream):
    """(start offset of the start code, NAL header offset) of every Annex-B NAL unit."""
    units, i = [], 0
    while True:
        i = stream.find(b"\x00\x00\x01", i)
        if i < 0:
            return units
        start = i - 1 if i > 0 and stream[i - 1] == 0 else i
        units.append((start, i + 3))
        i += 3


def access_units(stream, codec):
    """Splits an Annex-B stream at its access-unit delimiters; yields (bytes, is key frame)."""
    units = nal_units(stream)
    bounds = []
    for start, header in units:
        kind = stream[header] & 0x1F if codec == "h264" else (stream[header] >> 1) & 0x3F
        if kind == (9 if codec == "h264" else 35):
            bounds.append(start)
    bounds.append(len(stream))
    for begin, end in zip(bounds, bounds[1:]):
        kinds = []
        for start, header in units:
            if begin <= start < end:
                kinds.append(stream[header] & 0x1F if codec == "h264" else (stream[header] >> 1) & 0x3F)
        key = 5 in kinds if codec == "h264" else any(16 <= k <= 21 for k in kinds)
        yield stream[begin:end], key


@pytest.fixture(scope="module")
def ffmpeg():
    path = shutil.which("ffmpeg")
    if path is None:
        pytest.skip("ffmpeg is not installed")
    return path


def encode(ffmpeg, tmp_path, codec):
    source = ["-f", "lavfi", "-i", f"testsrc2=size={WIDTH}x{HEIGHT}:rate=25", "-frames:v", str(FRAMES)]
    stream = tmp_path / f"clip.{codec}"
    subprocess.run(
        [ffmpeg, "-hide_banner", "-loglevel", "error", "-y", *source, "-pix_fmt", "yuv420p", "-g", "5",
         *CODECS[codec][2], "-f", codec, str(stream)],
        check=True, timeout=120,
    )
    reference = subprocess.run(
        [ffmpeg, "-hide_banner", "-loglevel", "error", "-i", str(stream), "-f", "rawvideo", "-pix_fmt", "nv12", "-"],
        check=True, capture_output=True, timeout=120,
    ).stdout
    frame_bytes = WIDTH * HEIGHT * 3 // 2
    assert len(reference) == FRAMES * frame_bytes
    return stream.read_bytes(), [reference[i * frame_bytes:(i + 1) * frame_bytes] for i in range(FRAMES)]


@pytest.mark.parametrize("codec", sorted(CODECS))
def test_decode_frame_by_frame_matches_ffmpeg(ffmpeg, tmp_path, codec):
    decoder_class, payload_type, _, _ = CODECS[codec]
    stream, reference = encode(ffmpeg, tmp_path, codec)
    units = list(access_units(stream, codec))
    assert len(units) == FRAMES and units[0][1]

    decoder = decoder_class()
    assert decoder.initialize().get_type() == ErrorType.ZBK_OK
    assert decoder.is_initialized()
    decoded = []
    dst = Image()
    for number, (unit, key) in enumerate(units):
        src = compressed(unit, payload_type, FrameType.FT_H26X_I if key else FrameType.FT_H26X_P)
        src.frame_num = number
        result = decoder.decode(src=src, dst=dst, pixel_format=PixelFormat.YUV420_NV12).get_type()
        if result == ErrorType.ZBK_OK:
            assert (dst.width, dst.height, dst.pixel_format) == (WIDTH, HEIGHT, PixelFormat.YUV420_NV12)
            decoded.append((dst.frame_num, bytes(dst.data)))
    # A decoder may hold pictures back; every picture it gives is ffmpeg's picture of its own frame.
    assert len(decoded) >= FRAMES - 4
    for number, picture in decoded:
        assert picture == reference[number], f"frame {number}"

    # A converted picture comes out of the same decode path.
    rgb = Image()
    decoder.release()
    decoder.initialize()
    for unit, key in units:
        result = decoder.decode(compressed(unit, payload_type, FrameType.FT_H26X_I if key else FrameType.FT_H26X_P),
                                rgb, PixelFormat.RGB8).get_type()
        if result == ErrorType.ZBK_OK:
            break
    assert result == ErrorType.ZBK_OK
    assert (rgb.width, rgb.height, rgb.pixel_format, rgb.data_size) == (WIDTH, HEIGHT, PixelFormat.RGB8, WIDTH * HEIGHT * 3)
    assert decoder.release().get_type() == ErrorType.ZBK_OK
    assert not decoder.is_initialized()


@pytest.mark.parametrize("codec", sorted(CODECS))
def test_decode_keeps_earlier_views_intact(ffmpeg, tmp_path, codec):
    decoder_class, payload_type, _, _ = CODECS[codec]
    stream, reference = encode(ffmpeg, tmp_path, codec)
    decoder = decoder_class()
    decoder.initialize()
    dst = Image()
    views = []
    for number, (unit, key) in enumerate(access_units(stream, codec)):
        src = compressed(unit, payload_type, FrameType.FT_H26X_I if key else FrameType.FT_H26X_P)
        src.frame_num = number
        if decoder.decode(src, dst, PixelFormat.YUV420_NV12).get_type() == ErrorType.ZBK_OK:
            views.append((dst.frame_num, dst.data))
    assert len(views) >= 2
    del dst, decoder
    for number, view in views:
        assert bytes(view) == reference[number]


@pytest.mark.parametrize("codec", sorted(CODECS))
def test_decoder_surface(codec):
    decoder_class, payload_type, _, not_initialised = CODECS[codec]
    decoder = decoder_class()
    assert decoder.is_initialized() is False
    src, dst = compressed(b"\x00\x00\x00\x01\x09\x10", payload_type), Image()
    assert decoder.decode(src, dst, PixelFormat.RGB8).get_type() == not_initialised
    assert decoder.release().get_type() == ErrorType.ZBK_OK  # never initialised
    for bad in [(src, None, PixelFormat.RGB8), (None, dst, PixelFormat.RGB8), (src, dst, dst), (src, dst, 1)]:
        with pytest.raises(TypeError):
            decoder.decode(*bad)
    with pytest.raises(TypeError):
        copy.copy(decoder)
    with pytest.raises(TypeError):
        copy.deepcopy(decoder)
    with pytest.raises(AttributeError):
        decoder.anything = 1
    assert decoder.initialize().get_type() == ErrorType.ZBK_OK
    assert decoder.initialize().get_type() == ErrorType.ZBK_OK
    wrong = compressed(b"\x00\x00\x00\x01\x09\x10", PayloadType.PT_JPEG)
    assert decoder.decode(wrong, dst, PixelFormat.RGB8).get_type() == ErrorType.ZBK_ERROR_INVALID_FORMAT
    del decoder  # initialised, freed without release()


@pytest.mark.parametrize("codec", sorted(CODECS))
def test_decode_lets_other_threads_run(ffmpeg, tmp_path, thread_probe, codec):
    decoder_class, payload_type, _, _ = CODECS[codec]
    stream, _ = encode(ffmpeg, tmp_path, codec)
    sources = [compressed(unit, payload_type, FrameType.FT_H26X_I if key else FrameType.FT_H26X_P)
               for unit, key in access_units(stream, codec)]
    decoder = decoder_class()
    decoder.initialize()
    dst = Image()
    position = [0]

    def decode_next():
        decoder.decode(sources[position[0] % len(sources)], dst, PixelFormat.RGB8)
        position[0] += 1

    assert thread_probe.ran_during(decode_next)
