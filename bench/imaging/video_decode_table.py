"""1080p H.264 decoding through H264Decoder beside libavcodec driven directly and the ffmpeg CLI, in one run.

Usage: video_decode_table.py <build folder>

Figures are milliseconds per frame, the best of several repetitions. All three decode the same stream with
FFmpeg's single-threaded software decoder into NV12; the CLI figure includes process start-up.
"""
import json
import os
import subprocess
import sys

REPETITIONS = 3


def main():
    exe = os.path.join(sys.argv[1], 'bench', 'imaging', 'image_video_decode_bench')
    out = subprocess.run([exe, '--benchmark_format=json', f'--benchmark_repetitions={REPETITIONS}'],
                         check=True, capture_output=True, text=True).stdout
    # H264Decoder::Initialize writes its start-up line to standard output, between the JSON lines.
    doc = json.loads('\n'.join(line for line in out.splitlines() if line != 'DEBUG_EN3 INIT'))
    best = {}
    for b in doc['benchmarks']:
        if b.get('run_type') != 'iteration' or 'items_per_second' not in b:
            continue
        name = b['run_name'].split('/')[0].replace('BM_H264Decode1080p_', '')
        best[name] = min(1e3 / b['items_per_second'], best.get(name, float('inf')))
    print('H.264 1920x1080 decode to NV12, ms per frame (best of %d)' % REPETITIONS)
    print('%-40s %10s' % ('', 'ms/frame'))
    for key, label in [('Ours', 'H264Decoder'), ('Libavcodec', 'libavcodec directly'),
                       ('FfmpegCli', 'ffmpeg CLI -threads 1 (with start-up)')]:
        if key in best:
            print('%-40s %10.2f' % (label, best[key]))
    return 0 if 'Ours' in best else 1


if __name__ == '__main__':
    sys.exit(main())
