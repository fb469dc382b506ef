"""Outside readers and writers held against our image files.

Drives Image::Save, Image::Load and JPEGDecoder through the image_file_tool driver (path in
$IMAGE_FILE_TOOL) and checks the results with Pillow, tiffinfo, ImageMagick's identify and djpeg.
"""
import os
import struct
import subprocess
from pathlib import Path

import numpy as np
import pytest
from PIL import Image as PILImage

TOOL = os.environ.get("IMAGE_FILE_TOOL", "")

pytestmark = pytest.mark.skipif(not TOOL, reason="IMAGE_FILE_TOOL is not set (run through ctest)")


def run_tool(*args, expect=0):
    proc = subprocess.run([TOOL, *map(str, args)], capture_output=True, text=True, timeout=120)
    assert proc.returncode == expect, f"{args}: rc={proc.returncode} stderr={proc.stderr}"
    return proc.stdout


def save(tmp_path, fmt, pixels, pixfmt, name, quality=None):
    raw = tmp_path / (name + ".raw")
    raw.write_bytes(np.ascontiguousarray(pixels).tobytes())
    out = tmp_path / name
    height, width = pixels.shape[:2]
    args = ["save", fmt, width, height, pixfmt, raw, out]
    if quality is not None:
        args.append(quality)
    run_tool(*args)
    return out


def load(tmp_path, path, expect=0):
    raw = tmp_path / (Path(path).name + ".loaded")
    fields = run_tool("load", path, raw, expect=expect).split()
    width, height, bpp = map(int, fields[:3])
    described = {"width": width, "height": height, "bpp": bpp, "pixel_format": int(fields[3], 16),
                 "payload_type": int(fields[4]), "data_size": int(fields[5])}
    return described, (raw.read_bytes() if raw.exists() else b"")


def pattern(height, width, channels, dtype=np.uint8):
    """Distinct values per pixel and channel, so flips, swaps and offsets all show."""
    y, x, c = np.mgrid[0:height, 0:width, 0:channels]
    values = (y * 37 + x * 11 + c * 101) % (256 if dtype == np.uint8 else 4096)
    return values.astype(dtype).squeeze() if channels == 1 else values.astype(dtype)


MONO8 = 0x01080001
BGR8 = 0x02180015


def test_bgr8_bmp_is_read_by_pillow_with_its_size_and_pixels(tmp_path):
    bgr = pattern(2, 4, 3)
    out = save(tmp_path, "BMP", bgr, "BGR8", "small.bmp")
    data = out.read_bytes()
    assert len(data) == 78
    assert struct.unpack_from("<2sI", data, 0) == (b"BM", 78)
    assert struct.unpack_from("<I", data, 10)[0] == 54
    with PILImage.open(out) as im:
        assert im.format == "BMP" and im.size == (4, 2) and im.mode == "RGB"
        assert np.array_equal(np.asarray(im), bgr[:, :, ::-1])


def test_padded_bmp_rows_round_trip(tmp_path):
    bgr = pattern(5, 3, 3)
    out = save(tmp_path, "BMP", bgr, "BGR8", "padded.bmp")
    assert len(out.read_bytes()) == 54 + 12 * 5
    with PILImage.open(out) as im:
        assert np.array_equal(np.asarray(im), bgr[:, :, ::-1])
    described, pixels = load(tmp_path, out)
    assert (described["width"], described["height"], described["bpp"]) == (3, 5, 24)
    assert described["pixel_format"] == BGR8
    assert pixels == bgr.tobytes()


def test_mono8_bmp_is_written_as_24_bit_grey(tmp_path):
    grey = pattern(3, 5, 1)
    out = save(tmp_path, "BMP", grey, "Mono8", "grey.bmp")
    data = out.read_bytes()
    assert struct.unpack_from("<H", data, 28)[0] == 24
    assert struct.unpack_from("<I", data, 10)[0] == 54
    with PILImage.open(out) as im:
        assert im.mode == "RGB"
        assert np.array_equal(np.asarray(im), np.repeat(grey[:, :, None], 3, axis=2))


@pytest.mark.parametrize("mode", ["RGB", "L"])
def test_pillow_bmp_loads_bottom_up_and_top_down(tmp_path, mode):
    channels = 3 if mode == "RGB" else 1
    pixels = pattern(7, 6, channels)
    bottom_up = tmp_path / f"pillow_{mode}.bmp"
    PILImage.fromarray(pixels, mode).save(bottom_up)
    data = bytearray(bottom_up.read_bytes())
    offset, = struct.unpack_from("<I", data, 10)
    height, = struct.unpack_from("<i", data, 22)
    assert height == 7, "Pillow writes bottom-up rows"
    stride = (6 * channels + 3) & ~3
    rows = [bytes(data[offset + r * stride: offset + (r + 1) * stride]) for r in range(height)]
    top_down = tmp_path / f"pillow_{mode}_topdown.bmp"
    struct.pack_into("<i", data, 22, -height)
    data[offset:offset + stride * height] = b"".join(reversed(rows))
    top_down.write_bytes(bytes(data))
    with PILImage.open(top_down) as im:
        assert np.array_equal(np.asarray(im), pixels), "the top-down file itself must be right"

    expected = (pixels[:, :, ::-1] if channels == 3 else pixels).tobytes()
    for path in (bottom_up, top_down):
        described, loaded = load(tmp_path, path)
        assert (described["width"], described["height"], described["bpp"]) == (6, 7, 8 * channels)
        assert described["pixel_format"] == (BGR8 if channels == 3 else MONO8)
        assert loaded == expected, path.name


@pytest.mark.parametrize("bits", [1, 4])
def test_one_and_four_bit_bmps_are_not_supported(tmp_path, bits):
    """Valid palette BMPs of depths the image record has no format for: Pillow writes 1-bit files,
    ImageMagick 4-bit ones, and Pillow confirms both are well-formed."""
    width, height = 13, 5
    y, x = np.mgrid[0:height, 0:width]
    path = tmp_path / f"{bits}bit.bmp"
    if bits == 1:
        PILImage.fromarray(((x + y) % 2 * 255).astype(np.uint8), "L").convert("1").save(path)
    else:
        grey = tmp_path / "grey.png"
        PILImage.fromarray(((x * 37 + y * 11) % 16 * 16).astype(np.uint8), "L").save(grey)
        subprocess.run(["/usr/bin/convert", str(grey), "-colors", "16", "-type", "Palette", f"BMP3:{path}"],
                       check=True, capture_output=True, timeout=60)
    data = path.read_bytes()
    assert struct.unpack_from("<H", data, 28)[0] == bits
    with PILImage.open(path) as im:
        assert im.size == (width, height)
        im.load()
    described, _ = load(tmp_path, path, expect=15)
    assert (described["width"], described["height"], described["bpp"]) == (width, height, bits)
    assert described["pixel_format"] == MONO8
    assert described["data_size"] == (width * bits + 7) // 8 * height


def eight_bit_bmp(tmp_path, writer):
    """An 8-bit BMP with a colour table from an outside writer, and the grey levels (or colour indexes) its
    pixels hold."""
    y, x = np.mgrid[0:5, 0:13]
    grey = ((x * 37 + y * 11) % 256).astype(np.uint8)
    path = tmp_path / f"{writer}.bmp"
    if writer == "pillow-L":
        PILImage.fromarray(grey, "L").save(path)
        values = grey
    elif writer == "pillow-16-greys":
        values = grey % 16
        indexed = PILImage.fromarray(values, "P")
        indexed.putpalette([level for i in range(16) for level in (i, i, i)])
        indexed.save(path)
    elif writer == "pillow-colours":
        colour = np.stack([grey, 255 - grey, grey * 3 % 256], axis=2).astype(np.uint8)
        PILImage.fromarray(colour).quantize(40).save(path)
        values = None
    else:
        png = tmp_path / "source.png"
        PILImage.fromarray(grey, "L").save(png)
        kind = {"magick-grayscale": "Grayscale", "magick-palette-of-greys": "Palette"}[writer]
        # ImageMagick compresses 8-bit files (RLE8) unless told not to.
        subprocess.run(["/usr/bin/convert", str(png), "-type", kind, "-compress", "None", f"BMP3:{path}"],
                       check=True, capture_output=True, timeout=60)
        values = grey
    data = path.read_bytes()
    assert struct.unpack_from("<HI", data, 28) == (8, 0), "8 bits per pixel, uncompressed"
    return path, values


@pytest.mark.parametrize("writer", ["pillow-L", "pillow-16-greys", "magick-grayscale"])
def test_bmp_with_a_grey_colour_table_loads_as_mono8_unchanged(tmp_path, writer):
    """Entry i of the table is the grey (i, i, i): the pixels are the grey levels, as Pillow reads them too."""
    path, values = eight_bit_bmp(tmp_path, writer)
    with PILImage.open(path) as im:
        assert np.array_equal(np.asarray(im.convert("L")), values)
    described, loaded = load(tmp_path, path)
    assert (described["width"], described["height"], described["bpp"]) == (13, 5, 8)
    assert described["pixel_format"] == MONO8
    assert loaded == values.tobytes()


@pytest.mark.parametrize("writer", ["pillow-colours", "magick-palette-of-greys"])
def test_bmp_with_a_colour_table_is_not_supported(tmp_path, writer):
    """Valid files (Pillow reads them as palette images) whose pixels are indexes, not grey levels:
    refused, and nothing of them is handed out as Mono8. ImageMagick's palette of the greys a picture
    uses is such a table too."""
    path, _ = eight_bit_bmp(tmp_path, writer)
    with PILImage.open(path) as im:
        assert im.mode == "P"
        im.load()
    described, _ = load(tmp_path, path, expect=15)
    assert (described["width"], described["height"], described["data_size"]) == (0, 0, 0)


def tiffinfo(path):
    proc = subprocess.run(["tiffinfo", str(path)], capture_output=True, text=True, timeout=60)
    assert proc.returncode == 0, proc.stderr
    assert "Warning" not in proc.stderr and "Error" not in proc.stderr, proc.stderr
    return proc.stdout


def test_rgb8_tiff_reads_back_equal(tmp_path):
    rgb = pattern(3, 3, 3)
    out = save(tmp_path, "TIFF", rgb, "RGB8", "rgb.tif")
    data = out.read_bytes()
    assert struct.unpack_from("<I", data, 4)[0] == 35
    info = tiffinfo(out)
    assert "Image Width: 3 Image Length: 3" in info
    assert "Bits/Sample: 8" in info and "Samples/Pixel: 3" in info
    assert "RGB color" in info
    with PILImage.open(out) as im:
        assert im.size == (3, 3) and im.mode == "RGB"
        assert np.array_equal(np.asarray(im), rgb)


def test_mono8_and_16_bit_tiff_read_back_equal(tmp_path):
    grey = pattern(4, 5, 1)
    out = save(tmp_path, "TIFF", grey, "Mono8", "grey.tif")
    assert "min-is-black" in tiffinfo(out)
    with PILImage.open(out) as im:
        assert im.mode == "L" and np.array_equal(np.asarray(im), grey)

    bayer = pattern(4, 6, 1, dtype=np.uint16)
    out = save(tmp_path, "TIFF", bayer.astype("<u2"), "BayerRG12", "bayer.tif")
    assert "Bits/Sample: 16" in tiffinfo(out)
    with PILImage.open(out) as im:
        assert im.size == (6, 4) and im.mode == "I;16"
        assert np.array_equal(np.asarray(im), bayer)


def test_mono16_tiff_is_refused_without_a_file(tmp_path):
    raw = tmp_path / "m16.raw"
    raw.write_bytes(bytes(2 * 4 * 4))
    out = tmp_path / "m16.tif"
    run_tool("save", "TIFF", 4, 4, "Mono16", raw, out, expect=15)
    assert not out.exists()


def identify(path, fmt):
    proc = subprocess.run(["identify", "-format", fmt, str(path)], capture_output=True, text=True, timeout=60)
    assert proc.returncode == 0, proc.stderr
    return proc.stdout.strip()


@pytest.mark.parametrize("quality", [None, 80])
def test_jpeg_quality_and_444_sampling(tmp_path, quality):
    rgb = pattern(48, 64, 3)
    out = save(tmp_path, "JPEG", rgb, "RGB8", f"q{quality}.jpg", quality=quality)
    assert identify(out, "%Q") == str(quality or 95)
    assert identify(out, "%[jpeg:sampling-factor]") == "1x1,1x1,1x1"
    assert identify(out, "%w %h") == "64 48"


def test_grey_jpeg_is_single_component(tmp_path):
    grey = pattern(16, 24, 1)
    out = save(tmp_path, "JPEG", grey, "Mono8", "grey.jpg")
    assert identify(out, "%[colorspace] %w %h") == "Gray 24 16"


def smooth_image(height, width):
    y, x = np.mgrid[0:height, 0:width].astype(np.float64)
    r = 127 + 120 * np.sin(x / 23.0) * np.cos(y / 31.0)
    g = 127 + 120 * np.sin((x + y) / 41.0)
    b = (x * 255.0 / width + ((x * y) % 17)) % 256
    return np.stack([r, g, b], axis=2).astype(np.uint8)


def djpeg(path, scale):
    proc = subprocess.run(["djpeg", "-dct", "fast", "-scale", scale, "-ppm", str(path)],
                          capture_output=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    return proc.stdout


def ppm_pixels(ppm):
    """(width, height, channels, pixel bytes) of a binary PPM (P6) or PGM (P5)."""
    fields = []
    pos = 0
    while len(fields) < 4:
        while ppm[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not ppm[pos:pos + 1].isspace():
            pos += 1
        fields.append(ppm[start:pos])
    pos += 1
    channels = 3 if fields[0] == b"P6" else 1
    return int(fields[1]), int(fields[2]), channels, ppm[pos:]


@pytest.mark.parametrize("size", [(641, 481), (81, 61), (64, 48)])
@pytest.mark.parametrize("subsampling", [0, 2])  # Pillow: 0 is 4:4:4, 2 is 4:2:0
@pytest.mark.parametrize("scale", [1, 2, 8])
def test_decoding_matches_djpeg_fast_dct(tmp_path, size, subsampling, scale):
    width, height = size
    src = tmp_path / f"src_{width}x{height}_{subsampling}.jpg"
    PILImage.fromarray(smooth_image(height, width)).save(src, quality=90, subsampling=subsampling)
    raw = tmp_path / "decoded.raw"
    fields = run_tool("decode", src, scale, "RGB8", raw).split()
    ref_w, ref_h, channels, ref = ppm_pixels(djpeg(src, f"1/{scale}"))
    assert channels == 3
    assert (int(fields[0]), int(fields[1])) == (ref_w, ref_h) == (-(-width // scale), -(-height // scale))
    assert raw.read_bytes() == ref


def test_our_jpeg_decodes_like_djpeg(tmp_path):
    out = save(tmp_path, "JPEG", smooth_image(61, 81), "RGB8", "ours.jpg")
    for scale in (1, 2, 4, 8):
        raw = tmp_path / f"ours_{scale}.raw"
        run_tool("decode", out, scale, "RGB8", raw)
        assert raw.read_bytes() == ppm_pixels(djpeg(out, f"1/{scale}"))[3], scale


def test_grey_jpeg_decodes_to_rgb_like_djpeg(tmp_path):
    src = tmp_path / "grey_src.jpg"
    PILImage.fromarray(smooth_image(33, 47)[:, :, 0], "L").save(src, quality=85)
    raw = tmp_path / "grey.raw"
    run_tool("decode", src, 2, "RGB8", raw)
    _, _, channels, ref = ppm_pixels(djpeg(src, "1/2"))
    assert channels == 1
    assert raw.read_bytes() == bytes(np.repeat(np.frombuffer(ref, np.uint8), 3))


def test_jpeg_file_loads_as_compressed_bytes(tmp_path):
    src = tmp_path / "plain.jpg"
    PILImage.fromarray(smooth_image(10, 12)).save(src)
    described, loaded = load(tmp_path, src)
    assert described["payload_type"] == 5
    assert (described["width"], described["height"]) == (0, 0)
    assert loaded == src.read_bytes()
