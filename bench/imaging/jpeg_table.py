"""JPEG encode and decode at 1920x1080 through our wrappers beside TurboJPEG called directly, in one run.

Usage: jpeg_table.py <build folder>

Both sides run the same TurboJPEG calls with the same settings; decoders write into outputs they reuse,
encoders get a fresh compressed buffer from TurboJPEG on both sides. Figures are milliseconds of thread
CPU time per frame, the best of several repetitions, run in random interleaved order (Google Benchmark's
random interleaving), so that a busy moment on a shared machine does not land on one side only.
"""
import json
import os
import subprocess
import sys
import tempfile

REPETITIONS = 9


def main():
    exe = os.path.join(sys.argv[1], 'bench', 'imaging', 'image_jpeg_bench')
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, 'jpeg.json')
        subprocess.run([exe, f'--benchmark_out={out}', '--benchmark_out_format=json',
                        f'--benchmark_repetitions={REPETITIONS}', '--benchmark_enable_random_interleaving=true',
                        '--benchmark_min_time=0.1'], check=True, capture_output=True, text=True)
        with open(out) as f:
            doc = json.load(f)
    best = {}
    for b in doc['benchmarks']:
        if b.get('run_type') != 'iteration':
            continue
        name = b['run_name'].replace('/real_time', '')
        ms = b['cpu_time'] * {'ms': 1.0, 'us': 1e-3, 'ns': 1e-6, 's': 1e3}[b['time_unit']]
        best[name] = min(ms, best.get(name, float('inf')))
    print(f'JPEG 1920x1080, quality 95, ms of thread CPU time per frame (best of {REPETITIONS}, interleaved)')
    print(f'{"operation":<24}{"ours":>9}{"TurboJPEG":>11}{"ours/TJ":>9}')
    rows = [('encode', 'BM_JpegEncode_Ours', 'BM_JpegEncode_TurboJpeg')]
    rows += [(f'decode 1/{s}', f'BM_JpegDecode_Ours/{s}', f'BM_JpegDecode_TurboJpeg/{s}') for s in (1, 2, 8)]
    status = 0
    for label, ours, ref in rows:
        if ours not in best or ref not in best:
            status = 1
            continue
        print(f'{label:<24}{best[ours]:9.2f}{best[ref]:11.2f}{best[ours] / best[ref]:9.2f}')
    return status


if __name__ == '__main__':
    sys.exit(main())
