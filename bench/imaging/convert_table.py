"""Conversion kernels beside OpenCV's cvtColor, one thread, the same frame sizes, in one run.

Usage: convert_table.py <build folder>

Each figure is the best of several repetitions (milliseconds per frame), which filters out the noise of
a shared machine better than a mean.
"""
import json
import os
import subprocess
import sys
import timeit

import cv2
import numpy as np

SIZES = [(1920, 1080), (4096, 3000)]
REPETITIONS = 5


def ours(build):
    exe = os.path.join(build, 'bench', 'imaging', 'image_convert_bench')
    out = subprocess.run([exe, '--benchmark_format=json', f'--benchmark_repetitions={REPETITIONS}',
                          '--benchmark_min_time=0.2'], check=True, capture_output=True, text=True).stdout
    best = {}
    for b in json.loads(out)['benchmarks']:
        if b.get('run_type') != 'iteration':
            continue
        name = b['run_name'].replace('/real_time', '')
        ms = b['real_time'] * {'ms': 1.0, 'us': 1e-3, 'ns': 1e-6, 's': 1e3}[b['time_unit']]
        best[name] = min(ms, best.get(name, float('inf')))
    return best


def best_ms(fn):
    t = timeit.Timer(fn)
    n, _ = t.autorange()
    return min(t.repeat(REPETITIONS, n)) / n * 1e3


def unpack12p_numpy(packed, count):
    b = packed.reshape(-1, 3).astype(np.uint16)
    out = np.empty((len(b), 2), dtype=np.uint16)
    out[:, 0] = b[:, 0] | ((b[:, 1] & 0x0F) << 8)
    out[:, 1] = (b[:, 1] >> 4) | (b[:, 2] << 4)
    return (out.reshape(-1)[:count] >> 4).astype(np.uint8)


def reference(w, h, rng):
    raw = rng.integers(0, 256, size=(h, w), dtype=np.uint8)
    nv12 = rng.integers(0, 256, size=(h * 3 // 2, w), dtype=np.uint8)
    packed = rng.integers(0, 256, size=w * h * 3 // 2, dtype=np.uint8)
    # Our benchmarks demosaic phase RG, which OpenCV names BayerBG (it names row 1, columns 1 and 2).
    return {
        'BayerBilinear8': ('cvtColor BayerBG2BGR', best_ms(lambda: cv2.cvtColor(raw, cv2.COLOR_BayerBG2BGR))),
        'BayerHQLinear8': ('cvtColor BayerBG2BGR_EA', best_ms(lambda: cv2.cvtColor(raw, cv2.COLOR_BayerBG2BGR_EA))),
        'Nv12ToRgb8': ('cvtColor YUV2RGB_NV12', best_ms(lambda: cv2.cvtColor(nv12, cv2.COLOR_YUV2RGB_NV12))),
        'Unpack12pTo8': ('NumPy (no cvtColor code)', best_ms(lambda: unpack12p_numpy(packed, w * h))),
    }


def main():
    cv2.setNumThreads(1)
    rng = np.random.default_rng(1)
    mine = ours(sys.argv[1])
    refs = {size: reference(*size, rng) for size in SIZES}

    print('Image conversion, one thread, ms per frame (best of %d)' % REPETITIONS)
    header = f'{"kernel":<16}{"size":>11}{"ours":>9}{"SSE2":>9}{"scalar":>9}{"reference":>11}{"ours/ref":>10}  reference'
    print(header)
    print('-' * len(header))
    for kernel in ('BayerBilinear8', 'BayerHQLinear8', 'Nv12ToRgb8', 'Unpack12pTo8'):
        for w, h in SIZES:
            key = f'{w}/{h}'
            our = mine[f'{kernel}/{key}']
            sse2 = mine.get(f'{kernel}Sse2/{key}')
            scalar = mine.get(f'{kernel}Scalar/{key}')
            label, ref = refs[(w, h)][kernel]
            fmt = lambda v: f'{v:9.2f}' if v is not None else f'{"-":>9}'  # noqa: E731
            print(f'{kernel:<16}{f"{w}x{h}":>11}{fmt(our)}{fmt(sse2)}{fmt(scalar)}{ref:11.2f}{our / ref:10.2f}  {label}')
    print()
    for w, h in SIZES:
        key = f'{w}/{h}'
        bil, hq, nv = mine[f'BayerBilinear8/{key}'], mine[f'BayerHQLinear8/{key}'], mine[f'Nv12ToRgb8/{key}']
        r = refs[(w, h)]
        print(f'{w}x{h}: bilinear / OpenCV bilinear {bil / r["BayerBilinear8"][1]:.2f} (aim <= 1.00), '
              f'NV12 / OpenCV {nv / r["Nv12ToRgb8"][1]:.2f} (aim <= 1.20), '
              f'HQ-linear / our bilinear {hq / bil:.2f} (aim < 3.00)')
    return 0


if __name__ == '__main__':
    sys.exit(main())
