"""Image conversions beside OpenCV 4.6, on equal terms, in one run.

Usage: convert_table.py <build folder> [rounds] [case filter] [cached|fresh|both]

image_convert_bench does the measuring: every contender converts into an output it reuses, contenders
take turns within each round, and each figure is the best of the rounds. One thread is timed by the
thread's CPU time (OpenCV with setNumThreads(1), our pool limited to the calling thread); all cores by
wall time (OpenCV's default threading, our pool at its default size). The memcpy floor copies as many
bytes as the conversion writes.

Each large conversion is measured with a cached source (the same frame again, found in the caches of the
threads that converted it last) and with a fresh one, which another thread rewrites right before each
conversion, as frames arrive from a camera. The load the machine was under is printed with the tables
(scripts/bench --load runs them beside busy processes, --build beside compilers as a build would run
them). The goals at the end count the cases by the best round and, for all cores, also by the median round: on a busy machine the
best round tells how fast a way can go, the median how fast it goes.
"""
import json
import os
import subprocess
import sys

from machine_load import Watch

ROUNDS = 9
# The conversions that only rearrange bytes (channel reorders, grey into colour).
REARRANGEMENTS = ('RGB8 -> BGR8', 'RGB8 -> RGBa8', 'RGB8 -> BGRa8', 'RGBa8 -> BGRa8', 'RGBa8 -> RGB8', 'RGBa8 -> BGR8',
                  'Mono8 -> RGB8', 'Mono8 -> RGBa8')


def run(build, rounds, cases, sources):
    exe = os.path.join(build, 'bench', 'imaging', 'image_convert_bench')
    out = subprocess.run([exe, str(rounds), cases, sources], check=True, capture_output=True, text=True).stdout
    rows = [json.loads(line) for line in out.splitlines() if line.startswith('{')]
    table = {}
    for r in rows:
        key = (r['conversion'], r['width'], r['height'], r['source'])
        table.setdefault(key, {})[r['contender']] = r
    return table


def fmt(v, unit=1.0, width=9, digits=2):
    return f'{v * unit:{width}.{digits}f}' if v is not None else f'{"-":>{width}}'


def cpu(case, name):
    return case[name]['cpu_ms'] if name in case else None


def wall(case, name):
    return case[name]['wall_ms'] if name in case else None


def median(case, name):
    return case[name].get('wall_median_ms') if name in case else None


def ratio(a, b):
    return a / b if a is not None and b else None


def size(key):
    return f'{key[1]}x{key[2]}'


def main():
    build = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else ROUNDS
    cases = sys.argv[3] if len(sys.argv) > 3 else ''
    sources = sys.argv[4] if len(sys.argv) > 4 else 'both'
    with Watch() as load:
        table = run(build, rounds, cases, sources)
    cached = [k for k in table if k[1] >= 1000 and k[3] == 'cached']
    fresh = [k for k in table if k[1] >= 1000 and k[3] == 'fresh']
    small = [k for k in table if k[1] < 1000]

    print(load.summary())
    print()
    stores = [('plain', 'stores plain'), ('fetch', 'stores fetch ahead'), ('stream', 'stores streamed')]
    if cached:
        print(f'Image conversion, cached source, one thread, ms of thread CPU time per frame '
              f'(best of {rounds} rounds)')
        head = (f'{"conversion":<30}{"size":>10}{"ours":>9}' + ''.join(f'{s[0]:>9}' for s in stores) +
                f'{"SIMD-":>9}{"scalar":>9}{"memcpy":>9}{"OpenCV":>9}{"ours/CV":>9}')
        print(head)
        print('-' * len(head))
        for key in cached:
            c = table[key]
            narrow = cpu(c, 'ours SSSE3') or cpu(c, 'ours SSE2')
            ref = cpu(c, 'opencv') or cpu(c, 'scalar loop')
            print(f'{key[0]:<30}{size(key):>10}{fmt(cpu(c, "ours"))}' + ''.join(fmt(cpu(c, s[1])) for s in stores) +
                  f'{fmt(narrow)}{fmt(cpu(c, "ours scalar"))}{fmt(cpu(c, "memcpy"))}{fmt(ref)}'
                  f'{fmt(ratio(cpu(c, "ours"), ref))}')
        print('plain, fetch, stream: the rearrangement kernel alone with ordinary stores, with the output asked '
              'for ahead, with streaming stores (ours: what the library picks for this processor and size).')
        print('SIMD-: the kernel built for the previous instruction set (SSSE3 shuffles, SSE2 demosaic); the '
              'reference of BayerRG12p -> BayerRG8 is a plain loop over the byte triples.')
        print()
    if small:
        print(f'Small frames, one thread, microseconds per frame (best of {rounds} rounds)')
        for key in small:
            c = table[key]
            print(f'{key[0]:<30}{size(key):>10}  ours {fmt(cpu(c, "ours"), 1e3)}  '
                  f'OpenCV {fmt(cpu(c, "opencv"), 1e3)}')
        print()
    if fresh:
        print(f'Image conversion, fresh source, one thread, ms of thread CPU time per frame '
              f'(best of {rounds} rounds)')
        head = (f'{"conversion":<30}{"size":>10}{"ours":>9}' + ''.join(f'{s[0]:>9}' for s in stores) +
                f'{"OpenCV":>9}{"ours/CV":>9}')
        print(head)
        print('-' * len(head))
        for key in fresh:
            c = table[key]
            print(f'{key[0]:<30}{size(key):>10}{fmt(cpu(c, "ours"))}' + ''.join(fmt(cpu(c, s[1])) for s in stores) +
                  f'{fmt(cpu(c, "opencv"))}{fmt(ratio(cpu(c, "ours"), cpu(c, "opencv")))}')
        print()
    for label, keys in (('cached', cached), ('fresh', fresh)):
        if not keys:
            continue
        print(f'Image conversion, {label} source, all cores, ms of wall time per frame (best of {rounds} rounds);'
              f' 1T: one thread, CPU and wall time')
        head = (f'{"conversion":<30}{"size":>10}{"ours":>9}{"OpenCV":>9}{"ours/CV":>9}{"1T CPU":>9}'
                f'{"ours/1T":>9}{"1T wall":>9}{"CV 1T":>9}')
        print(head)
        print('-' * len(head))
        for key in keys:
            c = table[key]
            ours, ref, one = wall(c, 'ours all cores'), wall(c, 'opencv default threads'), cpu(c, 'ours')
            print(f'{key[0]:<30}{size(key):>10}{fmt(ours)}{fmt(ref)}{fmt(ratio(ours, ref))}{fmt(one)}'
                  f'{fmt(ratio(ours, one))}{fmt(wall(c, "ours"))}{fmt(cpu(c, "opencv"))}')
        print()

    def one(conversion, size, source):
        c = table.get((conversion, *size, source), {})
        return ratio(cpu(c, 'ours'), cpu(c, 'opencv'))

    print('Goals:')
    for sz in [(1920, 1080), (4096, 3000)]:
        label = f'{sz[0]}x{sz[1]}'
        goals = [('RGB8 -> BGR8 single thread', one('RGB8 -> BGR8', sz, 'cached'), 1.0),
                 ('RGB8 -> BGR8 single thread, fresh', one('RGB8 -> BGR8', sz, 'fresh'), 1.0),
                 ('bilinear single thread', one('BayerRG8 -> BGR8 bilinear', sz, 'cached'), 0.8),
                 ('HQ_LINEAR vs edge-aware single thread', one('BayerRG8 -> BGR8 HQ_LINEAR', sz, 'cached'), 1.0),
                 ('thermal map vs OpenCV chain single thread', one('THERMAL16 -> RGBa8', sz, 'cached'), 1.0)]
        for name, value, aim in goals:
            if value is None:
                continue
            verdict = 'met' if value <= aim else 'NOT met'
            print(f'  {label} {name}: {fmt(value, width=5)}x (aim <= {aim:.1f}x) {verdict}')
    for key in small:
        value = cpu(table[key], 'ours')
        verdict = 'met' if value is not None and value <= 0.002 else 'NOT met'
        print(f'  16x16 {key[0]}: {fmt(value, 1e3, width=5)} us (aim <= 2 us) {verdict}')
    # The reorders and grey expansions on one thread, and every large case with an OpenCV counterpart on
    # all cores: against OpenCV's default threads, our one thread's wall time and its CPU time.
    reorders = set(REARRANGEMENTS)
    counted = [k for k in cached + fresh if 'opencv' in table[k]]
    checks = [
        ('one thread, reorders and grey expansions, at or below OpenCV (CPU time)',
         [k for k in counted if k[0] in reorders], lambda c: ratio(cpu(c, 'ours'), cpu(c, 'opencv'))),
        ('all cores at or below OpenCV default threads (wall)',
         counted, lambda c: ratio(wall(c, 'ours all cores'), wall(c, 'opencv default threads'))),
        ('all cores (wall) at or below our one thread (wall)',
         cached + fresh, lambda c: ratio(wall(c, 'ours all cores'), wall(c, 'ours'))),
        ('all cores (wall) at or below our one thread (CPU time)',
         cached + fresh, lambda c: ratio(wall(c, 'ours all cores'), cpu(c, 'ours'))),
        # On a busy machine the best round tells how fast a way can go, the median how fast it goes.
        ('all cores at or below OpenCV default threads (wall, median of the rounds)',
         counted, lambda c: ratio(median(c, 'ours all cores'), median(c, 'opencv default threads'))),
        ('all cores at or below our one thread (wall, median of the rounds)',
         cached + fresh, lambda c: ratio(median(c, 'ours all cores'), median(c, 'ours'))),
    ]
    for name, keys, measure in checks:
        ratios = [(k, measure(table[k])) for k in keys]
        ratios = [(k, r) for k, r in ratios if r is not None]
        late = [f'{k[0]} {size(k)} {k[3]} {r:.2f}x' for k, r in ratios if r > 1.0]
        print(f'  {name}: {len(ratios) - len(late)} of {len(ratios)}' +
              ('' if not late else '; above: ' + ', '.join(late)))
    return 0


if __name__ == '__main__':
    sys.exit(main())
