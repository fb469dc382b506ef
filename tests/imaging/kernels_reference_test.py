"""Holds the C++ conversion kernels against the NumPy model, byte for byte.

Usage: kernels_reference_test.py <path of image_kernel_driver>
"""
import os
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kernels_reference as ref  # noqa: E402

BAYER_SIZES = [(1, 1), (2, 2), (20, 20), (21, 8), (21, 7), (37, 13), (36, 9), (35, 10), (53, 11), (640, 480)]
NV12_WIDTHS = [1, 16, 31, 32, 40, 63, 1920]
NV12_HEIGHTS = [1, 2, 7, 8]


def random_plane(rng, count, maxv):
    """Random samples with runs of the extreme values, which the saturations and clamps must survive."""
    a = rng.integers(0, maxv + 1, size=count, dtype=np.int64)
    a[rng.random(count) < 0.15] = 0
    a[rng.random(count) < 0.15] = maxv
    return a


class Runner:
    def __init__(self, driver, tmp):
        self.driver = driver
        self.tmp = tmp
        self.failures = []
        self.cases = 0

    def run(self, kernel, variant, w, h, phase, alpha, red_first, data):
        src = os.path.join(self.tmp, 'in.bin')
        dst = os.path.join(self.tmp, 'out.bin')
        with open(src, 'wb') as f:
            f.write(data)
        subprocess.run([self.driver, kernel, variant, str(w), str(h), str(phase), str(int(alpha)),
                        str(int(red_first)), src, dst], check=True)
        with open(dst, 'rb') as f:
            return f.read()

    def check(self, label, got, want, elem):
        self.cases += 1
        if got == want:
            return
        g = np.frombuffer(got, dtype=elem)
        e = np.frombuffer(want, dtype=elem)
        if len(g) != len(e):
            self.failures.append(f'{label}: {len(g)} elements, expected {len(e)}')
            return
        bad = np.flatnonzero(g != e)
        self.failures.append(f'{label}: {len(bad)} elements differ, first at {bad[0]}: '
                             f'{g[bad[0]]} != {e[bad[0]]}')


def check_bayer(r, rng):
    for w, h in BAYER_SIZES:
        for phase in range(4):
            flags = [(False, True), (True, False)] if w * h < 10000 else [((phase & 1) == 1, phase < 2)]
            plane8 = random_plane(rng, w * h, 255).astype(np.uint8).tobytes()
            for alpha, red_first in flags:
                for kind in ('bilinear8', 'hq8'):
                    want = ref.debayer8(plane8, w, h, phase, kind, alpha, red_first)
                    for variant in ('scalar', 'sse2', 'auto'):
                        got = r.run(kind, variant, w, h, phase, alpha, red_first, plane8)
                        r.check(f'{kind}/{variant} {w}x{h} phase {phase} alpha {alpha} rgb {red_first}', got,
                                want, np.uint8)
            for maxv in (4095, 65535):
                plane16 = random_plane(rng, w * h, maxv).astype('<u2').tobytes()
                red_first = phase % 2 == 0
                for kind in ('bilinear16', 'hq16'):
                    want = ref.debayer16(plane16, w, h, phase, kind, red_first)
                    got = r.run(kind, 'auto', w, h, phase, False, red_first, plane16)
                    r.check(f'{kind} {w}x{h} phase {phase} max {maxv}', got, want, '<u2')
                want = ref.scaled12to8(plane16, w, h, phase, red_first)
                got = r.run('scaled12to8', 'auto', w, h, phase, False, red_first, plane16)
                r.check(f'scaled12to8 {w}x{h} phase {phase} max {maxv}', got, want, np.uint8)


def packed_stream(samples):
    """Packs 12-bit samples (the byte count rounded down, as image buffers are sized)."""
    s = np.concatenate([samples, [0] * (len(samples) % 2)]).astype(np.int64)
    b = np.empty(3 * (len(s) // 2), dtype=np.uint8)
    b[0::3] = s[0::2] & 0xFF
    b[1::3] = ((s[0::2] >> 8) & 0x0F) | ((s[1::2] & 0x0F) << 4)
    b[2::3] = s[1::2] >> 4
    return b[:len(samples) * 3 // 2].tobytes()


def check_packed(r, rng):
    for w, h in [(1, 1), (3, 1), (5, 3), (2, 2), (21, 7), (37, 13), (640, 480)]:
        samples = random_plane(rng, w * h, 4095)
        data = packed_stream(samples)
        want8 = np.asarray(ref.unpack12p(data, w * h) >> 4, dtype=np.uint8).tobytes()
        r.check(f'unpack12p-8 {w}x{h}', r.run('unpack12p-8', 'auto', w, h, 0, False, False, data), want8, np.uint8)
        want16 = np.asarray(ref.unpack12p(data, w * h), dtype='<u2').tobytes()
        r.check(f'unpack12p-16 {w}x{h}', r.run('unpack12p-16', 'auto', w, h, 0, False, False, data), want16,
                '<u2')
        for phase in range(4):
            red_first = phase >= 2
            want = ref.debayer8(want8, w, h, phase, 'bilinear8', phase == 1, red_first)
            got = r.run('bilinear-packed8', 'auto', w, h, phase, phase == 1, red_first, data)
            r.check(f'bilinear-packed8 {w}x{h} phase {phase}', got, want, np.uint8)
            want = ref.debayer16(want16, w, h, phase, 'bilinear16', red_first)
            got = r.run('bilinear-packed16', 'auto', w, h, phase, False, red_first, data)
            r.check(f'bilinear-packed16 {w}x{h} phase {phase}', got, want, '<u2')


def check_nv12(r, rng):
    for w in NV12_WIDTHS:
        for h in NV12_HEIGHTS:
            size = w * h * 12 // 8  # as an NV12 image buffer is sized (rounded down for odd sizes)
            data = random_plane(rng, size, 255).astype(np.uint8).tobytes()
            for alpha in (False, True):
                kernel = 'nv12-rgba' if alpha else 'nv12-rgb'
                want = ref.nv12(data, w, h, alpha)
                for variant in ('scalar', 'sse2', 'auto'):
                    r.check(f'{kernel}/{variant} {w}x{h}', r.run(kernel, variant, w, h, 0, alpha, True, data), want,
                            np.uint8)


def main():
    driver = sys.argv[1]
    rng = np.random.default_rng(20261214)
    with tempfile.TemporaryDirectory() as tmp:
        r = Runner(driver, tmp)
        check_packed(r, rng)
        check_nv12(r, rng)
        check_bayer(r, rng)
    for f in r.failures:
        print('MISMATCH', f)
    print(f'{r.cases} cases, {len(r.failures)} mismatches')
    return 1 if r.failures else 0


if __name__ == '__main__':
    sys.exit(main())
