"""Our bilinear Bayer -> BGR8 against OpenCV's cvtColor, away from the edge band.

OpenCV names a Bayer pattern by the colours at row 1, columns 1 and 2, so its codes are shifted by one
pixel diagonally from the pattern names used here (ours name row 0, columns 0 and 1). OpenCV rounds its
averages to nearest and we round down, hence a tolerance of 1.

Usage: opencv_bayer_test.py <path of image_kernel_driver>
"""
import os
import subprocess
import sys
import tempfile

import cv2
import numpy as np

# Our phase (0 BG, 1 RG, 2 GB, 3 GR) -> the OpenCV conversion code for the same sensor layout.
OPENCV_CODE = {
    0: cv2.COLOR_BayerRG2BGR,
    1: cv2.COLOR_BayerBG2BGR,
    2: cv2.COLOR_BayerGR2BGR,
    3: cv2.COLOR_BayerGB2BGR,
}


def ours(driver, tmp, raw, phase):
    h, w = raw.shape
    src = os.path.join(tmp, 'in.bin')
    dst = os.path.join(tmp, 'out.bin')
    raw.tofile(src)
    subprocess.run([driver, 'bilinear8', 'auto', str(w), str(h), str(phase), '0', '0', src, dst], check=True)
    return np.fromfile(dst, dtype=np.uint8).reshape(h, w, 3)


def images(rng):
    h, w = 96, 160
    yield 'random', rng.integers(0, 256, size=(h, w), dtype=np.uint8)
    ys, xs = np.mgrid[0:h, 0:w]
    yield 'gradient', ((xs * 3 + ys * 2) % 256).astype(np.uint8)
    yield 'extremes', np.where(rng.random((h, w)) < 0.5, 0, 255).astype(np.uint8)
    yield 'camera', cv2.GaussianBlur(rng.integers(0, 256, size=(h, w), dtype=np.uint8), (7, 7), 2)


def main():
    driver = sys.argv[1]
    cv2.setNumThreads(1)
    rng = np.random.default_rng(7)
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        for name, raw in images(rng):
            h, w = raw.shape
            for phase, code in OPENCV_CODE.items():
                got = ours(driver, tmp, raw, phase).astype(np.int32)
                ref = cv2.cvtColor(raw, code).astype(np.int32)
                inner = (slice(3, h - 4), slice(16, w - 4))
                diff = np.abs(got[inner] - ref[inner])
                print(f'{name} phase {phase}: max difference {diff.max()}, '
                      f'{np.count_nonzero(diff)} of {diff.size} values differ')
                if diff.max() > 1:
                    failures += 1
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
