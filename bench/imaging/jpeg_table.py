"""JPEG save, encode and decode at 1920x1080 through our wrappers beside TurboJPEG called directly, in one run.

Usage: jpeg_table.py <build folder> [repetitions]

Both sides run the same TurboJPEG calls with the same settings. The encoders on both sides compress into
an output buffer sized once by tjBufSize (ours keeps one per thread); "TJ growing" hands TurboJPEG an empty
buffer every call, which it allocates and grows itself. Save is Image::Save as JPEG beside TurboJPEG plus
the same fopen/fwrite/fclose, and checks that the file holds TurboJPEG's bytes. Decoders write into outputs
they reuse. Figures are milliseconds of thread CPU time per frame, the best of several repetitions, run in
random interleaved order (Google Benchmark's random interleaving), so that a busy moment on a shared
machine does not land on one side only. The load the machine was under is printed with the table.
"""
import json
import os
import subprocess
import sys
import tempfile

from machine_load import Watch

# On a shared machine the best of 9 differed by up to half between two runs of the same build; the best
# of 25 stayed within a few percent.
REPETITIONS = 25


def main():
    exe = os.path.join(sys.argv[1], 'bench', 'imaging', 'image_jpeg_bench')
    repetitions = int(sys.argv[2]) if len(sys.argv) > 2 else REPETITIONS
    with tempfile.TemporaryDirectory() as tmp, Watch() as load:
        out = os.path.join(tmp, 'jpeg.json')
        subprocess.run([exe, f'--benchmark_out={out}', '--benchmark_out_format=json',
                        f'--benchmark_repetitions={repetitions}', '--benchmark_enable_random_interleaving=true',
                        '--benchmark_min_time=0.1'], check=True, capture_output=True, text=True)
        with open(out) as f:
            doc = json.load(f)
    best = {}
    errors = []
    for b in doc['benchmarks']:
        if b.get('error_occurred'):
            errors.append(f'{b["name"]}: {b.get("error_message")}')
            continue
        if b.get('run_type') != 'iteration':
            continue
        name = b['run_name'].replace('/real_time', '')
        ms = b['cpu_time'] * {'ms': 1.0, 'us': 1e-3, 'ns': 1e-6, 's': 1e3}[b['time_unit']]
        best[name] = min(ms, best.get(name, float('inf')))
    print(load.summary())
    print(f'JPEG 1920x1080 RGB8, quality 95, ms of thread CPU time per frame (best of {repetitions}, interleaved)')
    print(f'{"operation":<24}{"ours":>9}{"TurboJPEG":>11}{"ours/TJ":>9}{"TJ growing":>12}')
    rows = [('save (encode + file)', 'BM_JPEGSave_Ours', 'BM_JPEGSave_TurboJPEG', None),
            ('encode', 'BM_JPEGEncode_Ours', 'BM_JPEGEncode_TurboJPEG', 'BM_JPEGEncode_TurboJPEGGrowing')]
    rows += [(f'decode 1/{s}', f'BM_JPEGDecode_Ours/{s}', f'BM_JPEGDecode_TurboJPEG/{s}', None) for s in (1, 2, 8)]
    status = 0
    for label, ours, ref, growing in rows:
        if ours not in best or ref not in best:
            status = 1
            continue
        grown = f'{best[growing]:12.2f}' if growing in best else f'{"":>12}'
        print(f'{label:<24}{best[ours]:9.2f}{best[ref]:11.2f}{best[ours] / best[ref]:9.2f}{grown}')
    for e in errors:
        print(f'FAILED {e}')
        status = 1
    if 'BM_JPEGSave_Ours' in best and 'BM_JPEGSave_TurboJPEG' in best:
        r = best['BM_JPEGSave_Ours'] / best['BM_JPEGSave_TurboJPEG']
        print(f'Goal: save at most 1.1x TurboJPEG with a sized buffer: {r:.2f}x {"met" if r <= 1.1 else "NOT met"}'
              f'; the saved file holds TurboJPEG\'s bytes: {"no" if errors else "yes"}')
    return status


if __name__ == '__main__':
    sys.exit(main())
