"""From what image size splitting a conversion between threads pays off.

Usage: convert_split_size.py <build folder> [rounds]

Runs image_convert_bench with every conversion split between the threads whatever its size, for one
conversion that mostly moves bytes (RGB8 -> BGR8) and one that computes (BayerRG8 -> BGR8, HQ_LINEAR),
with fresh and cached sources, over a range of sizes, and prints for each the wall time of all cores
beside one thread (its CPU time and its wall time). The library's ParallelPixels sizes
(ConvertThreadPool) come from these tables: the smallest size from which all cores take less than one
thread's CPU time, fresh and cached alike, with a margin for busier moments.
"""
import json
import os
import subprocess
import sys

from machine_load import Watch

SIZES = ['512x512', '1024x512', '1024x768', '1024x1024', '1440x1080', '1920x1080', '2048x1536', '2560x2048']
CASES = ['RGB8 -> BGR8', 'BayerRG8 -> BGR8 HQ_LINEAR']


def main():
    build = sys.argv[1]
    rounds = sys.argv[2] if len(sys.argv) > 2 else '7'
    exe = os.path.join(build, 'bench', 'imaging', 'image_convert_bench')
    with Watch() as load:
        out = subprocess.run([exe, rounds, '|'.join(CASES), 'both', ','.join(SIZES), '1'], check=True,
                             capture_output=True, text=True).stdout
    rows = {}
    for line in out.splitlines():
        if line.startswith('{'):
            r = json.loads(line)
            if r['conversion'] in CASES:
                rows.setdefault((r['conversion'], r['source'], r['width'], r['height']), {})[r['contender']] = r
    print(load.summary())
    print(f'Every conversion split between the threads, ms per frame (best of {rounds} rounds)')
    head = f'{"conversion":<28}{"source":>8}{"size":>11}{"Mpixel":>8}{"1T CPU":>9}{"1T wall":>9}{"all":>9}{"all/1T":>8}'
    print(head)
    print('-' * len(head))
    for key in sorted(rows, key=lambda k: (k[0], k[1], k[2] * k[3])):
        c = rows[key]
        one_cpu, one_wall = c['ours']['cpu_ms'], c['ours']['wall_ms']
        every = c['ours all cores']['wall_ms']
        print(f'{key[0]:<28}{key[1]:>8}{f"{key[2]}x{key[3]}":>11}{key[2] * key[3] / 2**20:8.2f}{one_cpu:9.3f}'
              f'{one_wall:9.3f}{every:9.3f}{every / one_cpu:8.2f}')
    return 0


if __name__ == '__main__':
    sys.exit(main())
