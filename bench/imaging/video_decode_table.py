"""1080p H.264 decoding through H264Decoder beside libavcodec driven directly and the ffmpeg CLI, in one run.

Usage: video_decode_table.py <build folder>

Figures are milliseconds per frame, the best of several repetitions. All three decode the same stream with
FFmpeg's single-threaded software decoder into NV12; the CLI figure includes process start-up. The full-range
stream (yuvj420p) keeps its range: H264Decoder copies its planes, the CLI converts with out_range=full.
"""
import json
import os
import subprocess
import sys
import tempfile

REPETITIONS = 3


def main():
    exe = os.path.join(sys.argv[1], 'bench', 'imaging', 'image_video_decode_bench')
    # H264Decoder::Initialize writes its start-up line to standard output, so the figures go to a file.
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, 'video_decode.json')
        subprocess.run([exe, f'--benchmark_out={out}', '--benchmark_out_format=json',
                        f'--benchmark_repetitions={REPETITIONS}'], check=True, capture_output=True, text=True)
        with open(out) as f:
            doc = json.load(f)
    best = {}
    for b in doc['benchmarks']:
        if b.get('run_type') != 'iteration' or 'items_per_second' not in b:
            continue
        parts = b['run_name'].split('/')
        name = parts[0].replace('BM_H264Decode1080p_', '')
        stream = 'full' if len(parts) > 1 and parts[1] == '1' else 'limited'
        key = (name, stream)
        best[key] = min(1e3 / b['items_per_second'], best.get(key, float('inf')))
    print('H.264 1920x1080 decode to NV12, ms per frame (best of %d)' % REPETITIONS)
    print('%-40s %10s %10s' % ('', 'limited', 'full range'))
    for key, label in [('Ours', 'H264Decoder'), ('Libavcodec', 'libavcodec directly'),
                       ('FFmpegCLI', 'ffmpeg CLI -threads 1 (with start-up)')]:
        cells = ['%10.2f' % best[(key, s)] if (key, s) in best else '%10s' % '-' for s in ('limited', 'full')]
        if any(c.strip() != '-' for c in cells):
            print('%-40s %s' % (label, ' '.join(cells)))
    return 0 if ('Ours', 'limited') in best and ('Ours', 'full') in best else 1


if __name__ == '__main__':
    sys.exit(main())
