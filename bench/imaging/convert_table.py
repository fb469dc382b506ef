"""Image conversions beside OpenCV 4.6, on equal terms, in one run.

Usage: convert_table.py <build folder> [rounds]

image_convert_bench does the measuring: every contender converts into an output it reuses, contenders
take turns within each round, and each figure is the best of the rounds. One thread is timed by the
thread's CPU time (OpenCV with setNumThreads(1), our pool limited to the calling thread); all cores by
wall time (OpenCV's default threading, our pool at its default size). The memcpy floor copies as many
bytes as the conversion writes. On a machine shared with other work the all-core figures are the
noisiest: other processes take cores from both sides.
"""
import json
import os
import subprocess
import sys

ROUNDS = 7


def run(build, rounds):
    exe = os.path.join(build, 'bench', 'imaging', 'image_convert_bench')
    out = subprocess.run([exe, str(rounds)], check=True, capture_output=True, text=True).stdout
    rows = [json.loads(line) for line in out.splitlines() if line.startswith('{')]
    table = {}
    for r in rows:
        key = (r['conversion'], r['width'], r['height'])
        table.setdefault(key, {})[r['contender']] = r
    return table


def fmt(v, unit=1.0, width=9, digits=2):
    return f'{v * unit:{width}.{digits}f}' if v is not None else f'{"-":>{width}}'


def cpu(case, name):
    return case[name]['cpu_ms'] if name in case else None


def wall(case, name):
    return case[name]['wall_ms'] if name in case else None


def ratio(a, b):
    return a / b if a is not None and b else None


def main():
    build = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else ROUNDS
    table = run(build, rounds)
    large = [k for k in table if k[1] >= 1000]
    small = [k for k in table if k[1] < 1000]

    print(f'Image conversion, one thread, ms of thread CPU time per frame (best of {rounds} rounds)')
    head = (f'{"conversion":<30}{"size":>10}{"ours":>9}{"SIMD-":>9}{"scalar":>9}{"memcpy":>9}{"OpenCV":>9}'
            f'{"ours/CV":>9}')
    print(head)
    print('-' * len(head))
    for key in large:
        c = table[key]
        narrow = cpu(c, 'ours SSSE3') or cpu(c, 'ours SSE2')
        ref = cpu(c, 'opencv') or cpu(c, 'scalar loop')
        print(f'{key[0]:<30}{f"{key[1]}x{key[2]}":>10}{fmt(cpu(c, "ours"))}{fmt(narrow)}'
              f'{fmt(cpu(c, "ours scalar"))}{fmt(cpu(c, "memcpy"))}{fmt(ref)}{fmt(ratio(cpu(c, "ours"), ref))}')
    print('SIMD-: the kernel built for the previous instruction set (SSSE3 shuffles, SSE2 demosaic); the '
          'reference of BayerRG12p -> BayerRG8 is a plain loop over the byte triples.')
    print()
    print(f'Small frames, one thread, microseconds per frame (best of {rounds} rounds)')
    for key in small:
        c = table[key]
        print(f'{key[0]:<30}{f"{key[1]}x{key[2]}":>10}  ours {fmt(cpu(c, "ours"), 1e3)}  '
              f'OpenCV {fmt(cpu(c, "opencv"), 1e3)}')
    print()
    print(f'Image conversion, all cores, ms of wall time per frame (best of {rounds} rounds)')
    head = f'{"conversion":<30}{"size":>10}{"ours":>9}{"OpenCV":>9}{"ours/CV":>9}{"ours 1T":>9}{"CV 1T":>9}'
    print(head)
    print('-' * len(head))
    for key in large:
        c = table[key]
        ours, ref = wall(c, 'ours all cores'), wall(c, 'opencv default threads')
        print(f'{key[0]:<30}{f"{key[1]}x{key[2]}":>10}{fmt(ours)}{fmt(ref)}{fmt(ratio(ours, ref))}'
              f'{fmt(wall(c, "ours"))}{fmt(wall(c, "opencv"))}')
    print()

    def one(conversion, size=(1920, 1080)):
        c = table.get((conversion, *size), {})
        return ratio(cpu(c, 'ours'), cpu(c, 'opencv'))

    print('Goals:')
    for size in [(1920, 1080), (4096, 3000)]:
        label = f'{size[0]}x{size[1]}'
        goals = [('RGB8 -> BGR8 single thread', one('RGB8 -> BGR8', size), 1.0),
                 ('bilinear single thread', one('BayerRG8 -> BGR8 bilinear', size), 0.8),
                 ('HQ_LINEAR vs edge-aware single thread', one('BayerRG8 -> BGR8 HQ_LINEAR', size), 1.0),
                 ('thermal map vs OpenCV chain single thread', one('THERMAL16 -> RGBa8', size), 1.0)]
        for name, value, aim in goals:
            verdict = 'met' if value is not None and value <= aim else 'NOT met'
            print(f'  {label} {name}: {fmt(value, width=5)}x (aim <= {aim:.1f}x) {verdict}')
    for key in small:
        value = cpu(table[key], 'ours')
        verdict = 'met' if value is not None and value <= 0.002 else 'NOT met'
        print(f'  16x16 {key[0]}: {fmt(value, 1e3, width=5)} us (aim <= 2 us) {verdict}')
    behind = []
    for key in large:
        if key[1] != 4096:
            continue
        c = table[key]
        r = ratio(wall(c, 'ours all cores'), wall(c, 'opencv default threads'))
        if r is not None and r > 1.0:
            behind.append(f'{key[0]} {r:.2f}x')
    print('  4096x3000 all cores at or below OpenCV default threads: ' +
          ('met' if not behind else 'NOT met for ' + ', '.join(behind)))
    return 0


if __name__ == '__main__':
    sys.exit(main())
