"""Node-map load beside tinyxml2's parse of the same description, and feature access times, in one run.

Usage: nodemap_table.py <build folder>

Each figure is the best of several repetitions, which filters out the noise of a shared machine better
than a mean. Load: the 1.1 MB real description and a synthetic one twice its size (every node again under
a new name); the size ratio beside the time ratio shows whether loading grows linearly. Access: one read
or write of a feature of the loaded real description against a device that answers at once (no wire).
"""
import json
import os
import subprocess
import sys

REPETITIONS = 5


def run(build):
    exe = os.path.join(build, 'bench', 'genicam', 'genicam_nodemap_bench')
    out = subprocess.run([exe, '--benchmark_format=json', f'--benchmark_repetitions={REPETITIONS}',
                          '--benchmark_min_time=0.2'], check=True, capture_output=True, text=True).stdout
    # The node map may report description oddities on standard output before the JSON.
    out = out[out.index('{'):]
    best = {}
    for b in json.loads(out)['benchmarks']:
        if b.get('run_type') != 'iteration':
            continue
        seconds = b['real_time'] * {'ms': 1e-3, 'us': 1e-6, 'ns': 1e-9, 's': 1.0}[b['time_unit']]
        name = b['run_name']
        if name not in best or seconds < best[name][0]:
            best[name] = (seconds, b.get('bytes'), b.get('label', ''))
    return best


def main():
    best = run(sys.argv[1])
    print('Node-map load, ms (best of %d)' % REPETITIONS)
    header = f'{"description":<28}{"MB":>7}{"ours":>9}{"tinyxml2":>10}{"ours/parse":>12}'
    print(header)
    print('-' * len(header))
    loads = {}
    for arg, label in (('0', 'real (Basler acA1300-30gm)'), ('1', 'synthetic, twice the nodes')):
        ours, size, _ = best[f'BM_NodeMapLoad/{arg}']
        parse, _, _ = best[f'BM_Tinyxml2Parse/{arg}']
        loads[arg] = (ours, parse, size)
        print(f'{label:<28}{size / 1e6:7.2f}{ours * 1e3:9.1f}{parse * 1e3:10.1f}{ours / parse:12.2f}')
    size_ratio = loads['1'][2] / loads['0'][2]
    print(f'size ratio {size_ratio:.2f}, load time ratio {loads["1"][0] / loads["0"][0]:.2f}, '
          f'tinyxml2 time ratio {loads["1"][1] / loads["0"][1]:.2f}')
    print()
    print('Feature access on the loaded real description, us per call (best of %d)' % REPETITIONS)
    header = f'{"case":<44}{"feature":<40}{"us":>8}'
    print(header)
    print('-' * len(header))
    cases = [
        ('BM_IntegerGet/0', 'IInteger::GetValue, first integer'),
        ('BM_IntegerGet/1', 'IInteger::GetValue, last integer'),
        ('BM_IntegerGet/2', 'IInteger::GetValue through an IntSwissKnife'),
        ('BM_IntegerSet/0', 'IInteger::SetValue, first integer'),
        ('BM_IntegerSet/1', 'IInteger::SetValue, last integer'),
        ('BM_ConverterGetSet', 'IFloat GetValue + SetValue via Converter'),
        ('BM_LookupByName', 'GetFeature<IInteger> by name, last integer'),
    ]
    for key, label in cases:
        seconds, _, feature = best[key]
        print(f'{label:<44}{feature:<40}{seconds * 1e6:8.2f}')


if __name__ == '__main__':
    main()
