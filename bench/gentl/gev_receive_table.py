"""GigE Vision stream receive: our receiver beside Aravis's on the same sender, in one run.

Usage: gev_receive_table.py <build folder>

Debian's Aravis fake camera (arv-fake-gv-camera-0.8) sends Mono8 frames at 30 frames/s in a private network
of two namespaces (MTU 9000, so that 8000-byte packets pass); each receiver runs alone in the other
namespace for the same number of seconds:
  ours, socket   bench_gev_receiver, the UDP socket path (recvmmsg batches, payload received in place)
  ours, ring     bench_gev_receiver with GevPacketRing=1 (TPACKET_V3 packet ring)
  aravis         arv-camera-test-0.8 (its default: a packet socket ring)
  aravis, socket arv-camera-test-0.8 --no-packet-socket
  aravis -a      arv-camera-test-0.8 --no-packet-socket -a (socket buffer sized for the frame; without it
                 Aravis's socket receiver loses most frames here, so its CPU per frame says little)
  floor          bench_gev_receiver --floor: no receiver at all, only the kernel's part of a socket receive
                 (recvmmsg batches of 64 into one reused area, coalescing allowed, the same socket size and
                 the same pause as our receive thread's (GVSPReceiver::GatherFor) after a short batch in the
                 middle of a frame; it places nothing and only counts complete, incomplete and missing
                 blocks from the packet headers). No socket receiver can spend less per frame.
  floor, kept    bench_gev_receiver --floor-kept: the same loop receiving each datagram right after the one
                 before into an area of 32 frames, round and round (no coalescing), as a receiver that keeps
                 its frames in 32 buffers must; the floor's reused area stays in the cache, this one does not.
  grab           zbk-camera grab (examples/), a whole program on the public Camera: Connect, Start, then
                 Camera::GetImage into one Image per frame, 32 buffers oldest first, on the UDP socket
                 (GevPacketRing=0) and on the packet ring (GevPacketRing=1). Unlike bench_gev_receiver it
                 wakes once per frame and hands every frame to an Image, as applications do; its CPU per
                 frame is the whole process's, discovery and connection excluded (they happen before the
                 window). Its receive thread asks for real-time priority 10 (GevReceivePriority=10);
                 grab-socket-normal and grab-ring-normal (not run unless asked for) keep it in the normal
                 class (GevReceivePriority=0, the library's default).
The table is printed twice: first on the namespaces' default veth links, then with the receiving link set
up like a real adapter (netns.sh nic: GRO on, threaded NAPI, which batches like interrupt coalescing), where
a socket that asks for it gets runs of the camera's datagrams coalesced; every receiver runs on both. The
second table also shows how many of our socket path's payload packets per frame came coalesced.
Then the receive thread's own work per 1 MiB frame without the kernel (bench_gentl_streams): payload
received in place against copied out of the datagrams.

The camera sends at SCHED_FIFO priority 1 (where the bench may set it): a real camera keeps its frame rate
however busy the receiving machine is, while the fake camera, a process on that machine like the receivers,
would otherwise slow down with the load and spare the receivers the bursts they must keep up with. On these
links the kernel's receive work for each packet runs on the sending thread, as it would in the interrupt
handling of a real adapter.

Every table prints the machine's load with it (bench/imaging/machine_load.py); `scripts/bench --load N`
runs it beside N busy processes, `scripts/bench --build N` beside N compilers compiling the project's sources
(a build: processor time, memory, page faults and caches taken from the receivers), and both may be given.

Both kinds of receiver take their frames back the same way: arv-camera-test hands its buffers back without a
thread of its own waking per frame (its threads besides the stream thread run about three times a second), so
bench_gev_receiver takes the finished buffers every 250 ms instead of waking on the new-buffer event for each
frame; a per-frame wake-up of the frame loop would count against ours alone.

To run a part only (scripts/bench prints everything):
  ZBK_BENCH_CASES=1024x1024x1400,2048x2048x8000   frame width x height x packet size
  ZBK_BENCH_NETWORK=default|nic                     one of the two link settings
  ZBK_BENCH_RECEIVERS=ours-socket,ours-ring,grab-socket,grab-ring,aravis-ring,aravis-socket,aravis-a,floor,
                     floor-kept (and grab-socket-normal, grab-ring-normal)
  ZBK_BENCH_CAMERA_PRIORITY=0                       the camera in the normal class (default SCHED_FIFO 1)
  ZBK_BENCH_REPETITIONS=1                           runs per receiver (default 5)

CPU is the receiver process's run time (all its threads, from /proc/<pid>/task/*/schedstat) over a window
of whole seconds after a warm-up, divided by the complete frames it reported in those seconds (the lowest
of five runs); frames/s is that run's complete frames per second in the window. Complete, incomplete and
missing frames are totals of all runs, whole runs each (bench_gev_receiver's own receiver does not count
them), and "complete %" is the share of the frames the camera sent in all runs that arrived complete.
"lost 2 s" counts the frames incomplete or missing from the start of each run to the end of its warm-up
(the first two per-second lines), summed over the runs: what is lost while an acquisition's 32 buffers are
filled for the first time (arv-camera-test does not say, "-").
Needs root (namespaces); the network is removed afterwards.
"""
import glob
import json
import os
import re
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, 'bench', 'imaging'))
from machine_load import Watch  # noqa: E402
NETNS = os.path.join(ROOT, 'tests', 'netns', 'netns.sh')
CAMERA = '198.18.0.2'
RATE = 30
WARMUP = 2   # per-second lines skipped before the window
WINDOW = 5   # per-second lines in the window
SECONDS = WARMUP + WINDOW + 1
# Each receiver runs this often, the runs of one frame size interleaved; the lowest CPU figure is kept,
# which filters out the noise of a shared machine better than a mean.
REPETITIONS = int(os.environ.get('ZBK_BENCH_REPETITIONS', '5'))
CASES = [(1024, 1024, 1400), (1024, 1024, 8000), (2048, 2048, 1400), (2048, 2048, 8000)]
NETWORKS = [('default', ''), ('nic', ', receiving link NIC-like (GRO, threaded NAPI)')]
RECEIVERS = ['ours-socket', 'ours-ring', 'grab-socket', 'grab-ring', 'aravis-ring', 'aravis-socket', 'aravis-a',
             'floor', 'floor-kept']
# Run only when ZBK_BENCH_RECEIVERS names them.
EXTRA_RECEIVERS = ['grab-socket-normal', 'grab-ring-normal']
# The camera's real-time priority (SCHED_FIFO); 0 runs it in the normal class.
CAMERA_PRIORITY = int(os.environ.get('ZBK_BENCH_CAMERA_PRIORITY', '1'))
LINE = re.compile(rb'^\s*(\d+) frames?/s')
# The lost frames so far on the per-second lines of bench_gev_receiver (ours and the floors).
LINE_LOST = re.compile(rb'incomplete (\d+), missing (\d+)')
# zbk-camera grab's progress line, about once a second when its output is not a terminal: frames so far
# (complete and incomplete), the incomplete ones and those lost on the way (gaps in the frame numbers).
GRAB_LINE = re.compile(rb'^frame (\d+)/\d+ .* incomplete (\d+)\s+lost (\d+)')
# Its last line: every frame it took, with the incomplete and lost ones.
GRAB_TOTALS = r'^Grabbed (\d+) frames.*incomplete (\d+), lost (\d+)'


def cpu_ns(pid):
    total = 0
    for stat in glob.glob(f'/proc/{pid}/task/*/schedstat'):
        try:
            with open(stat) as f:
                total += int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass
    return total


def complete_frames(raw):
    """(complete frames the line counts, whether it counts them from the start, frames lost since the start
    or None where the line does not say) for a per-second line."""
    m = LINE.match(raw)
    if m:
        lost = LINE_LOST.search(raw)
        return int(m.group(1)), False, int(lost.group(1)) + int(lost.group(2)) if lost else None
    m = GRAB_LINE.match(raw)
    if m:
        return int(m.group(1)) - int(m.group(2)), True, int(m.group(2)) + int(m.group(3))
    return None, False, None


def run_receiver(namespace, command, env):
    """Runs one receiver; returns (frames in window, seconds of window, cpu ns in window, frames lost before
    the window or None where the receiver does not say, output)."""
    # Line-buffered output, so that each per-second line arrives when it is printed.
    proc = subprocess.Popen(['ip', 'netns', 'exec', namespace, 'stdbuf', '-oL'] + command, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, env=env)
    lines = 0
    start = None
    frames = 0
    lost_at_start = None
    output = []
    for raw in proc.stdout:
        output.append(raw)
        count, cumulative, lost = complete_frames(raw)
        if count is None:
            continue
        lines += 1
        now = time.monotonic()
        if lines == WARMUP:
            lost_at_start = lost
            start = (now, cpu_ns(proc.pid))
            # A running total counts the window as its difference; per-second counts add up.
            frames = -count if cumulative else 0
        elif start and lines <= WARMUP + WINDOW:
            if not cumulative:
                frames += count
            elif lines == WARMUP + WINDOW:
                frames += count
            if lines == WARMUP + WINDOW:
                end = (now, cpu_ns(proc.pid))
    proc.wait()
    text = b''.join(output).decode(errors='replace')
    if lines < WARMUP + WINDOW:
        raise RuntimeError('receiver stopped early:\n' + text)
    return frames, end[0] - start[0], end[1] - start[1], lost_at_start, text


def number(text, pattern):
    m = re.search(pattern, text, re.M)
    return int(m.group(1)) if m else 0


def placement_table(build):
    exe = os.path.join(build, 'bench', 'gentl', 'bench_gentl_streams')
    out = subprocess.run([exe, '--benchmark_filter=PlaceFrameFromBatches', '--benchmark_format=json',
                          '--benchmark_repetitions=5'], check=True, capture_output=True, text=True).stdout
    best = {}
    for b in json.loads(out[out.index('{'):])['benchmarks']:
        if b.get('run_type') == 'iteration':
            name = b['run_name']
            best[name] = min(best.get(name, float('inf')), b['cpu_time'])
    print()
    print('Receive thread work per 1024x1024 frame of 1400-byte packets, batches of 64, us (best of 5)')
    print(f'  payload received in place: {best["PlaceFrameFromBatches/aimed:1"]:7.1f}')
    print(f'  payload copied from datagrams: {best["PlaceFrameFromBatches/aimed:0"]:7.1f}')


def add(total, more):
    return None if total is None or more is None else total + more


def dash(count):
    return '-' if count is None else str(count)


def chosen(variable, all_names, extra_names=()):
    """The names the environment variable picks out of all_names and extra_names (all_names when unset)."""
    wanted = os.environ.get(variable)
    if not wanted:
        return list(all_names)
    known = list(all_names) + list(extra_names)
    picked = [n.strip() for n in wanted.split(',') if n.strip()]
    unknown = [n for n in picked if n not in known]
    if unknown:
        raise SystemExit(f'{variable}: unknown {", ".join(unknown)} (known: {", ".join(known)})')
    return [n for n in known if n in picked]


class Result:
    """One receiver's figures over its runs: the lowest CPU per frame with that run's frame rate, the frame
    counts and the frames lost in the first seconds summed over all runs."""

    def __init__(self, per_frame, rate, counts, path, coalesced, lost_at_start):
        self.per_frame = per_frame
        self.rate = rate
        self.counts = counts
        self.path = path
        self.coalesced = coalesced
        self.lost_at_start = lost_at_start

    def joined(self, other):
        best = self if self.per_frame <= other.per_frame else other
        return Result(best.per_frame, best.rate, tuple(add(a, b) for a, b in zip(self.counts, other.counts)),
                      best.path, best.coalesced, add(self.lost_at_start, other.lost_at_start))


def share(counts):
    """Complete frames as a percentage of the frames sent, from (complete, incomplete, missing)."""
    if any(c is None for c in counts) or sum(counts) == 0:
        return None
    return 100.0 * counts[0] / sum(counts)


def receive_table(title, hosts, arv_tool, env, ours, grab, cases, receivers_wanted, coalesced_column):
    camera = f'SCHED_FIFO {CAMERA_PRIORITY}' if CAMERA_PRIORITY > 0 else 'normal class'
    print(f'GigE Vision stream receive, Mono8 at {RATE} frames/s from arv-fake-gv-camera-0.8 ({camera}) in '
          f'namespaces{title}; CPU over {WINDOW} s, best of {REPETITIONS} runs')
    header = (f'{"frame":<11}{"packet":>7}  {"receiver":<12}{"path":<8}{"frames/s":>9}{"complete":>9}'
              f'{"incomplete":>11}{"missing":>8}{"complete %":>11}{f"lost {WARMUP} s":>9}{"CPU us/frame":>14}' +
              (f'{"coalesced/frame":>17}' if coalesced_column else ''))
    print(header)
    print('-' * len(header))
    with Watch() as load:
        for width, height, packet in cases:
            receive_case(width, height, packet, hosts, arv_tool, env, ours, grab, receivers_wanted,
                         coalesced_column)
    print(load.summary())


def receive_case(width, height, packet, hosts, arv_tool, env, ours, grab, receivers_wanted, coalesced_column):
    payload = width * height
    aravis = ['arv-camera-test-0.8', '-w', str(width), '-h', str(height), '-f', str(RATE), '-i', str(packet),
              f'--duration={SECONDS}']
    # Frames enough for the run at the rate; the grab ends by itself once it has them.
    zbk_camera = [grab, 'grab', '--ip', CAMERA, '--direct', 'GEV', '-n', str(RATE * (SECONDS + 1)),
                  '--buffers', '32']
    normal = {'ZEMBRAK_GEVRECEIVEPRIORITY': '0'}
    raised = {'ZEMBRAK_GEVRECEIVEPRIORITY': '10'}
    receivers = [r for r in [
        ('ours-socket', 'ours', [ours, str(payload), str(SECONDS)], {'ZEMBRAK_GEVPACKETRING': '0'}),
        ('ours-ring', 'ours', [ours, str(payload), str(SECONDS)], {'ZEMBRAK_GEVPACKETRING': '1'}),
        ('grab-socket', 'grab', zbk_camera, {'ZEMBRAK_GEVPACKETRING': '0', **raised}),
        ('grab-ring', 'grab', zbk_camera, {'ZEMBRAK_GEVPACKETRING': '1', **raised}),
        ('grab-socket-normal', 'grab normal', zbk_camera, {'ZEMBRAK_GEVPACKETRING': '0', **normal}),
        ('grab-ring-normal', 'grab normal', zbk_camera, {'ZEMBRAK_GEVPACKETRING': '1', **normal}),
        ('aravis-ring', 'aravis', aravis, {}),
        ('aravis-socket', 'aravis', aravis + ['--no-packet-socket'], {}),
        ('aravis-a', 'aravis -a', aravis + ['--no-packet-socket', '-a'], {}),
        ('floor', 'floor', [ours, '--floor', CAMERA, str(SECONDS)], {}),
        ('floor-kept', 'floor', [ours, '--floor-kept', CAMERA, str(SECONDS), str(payload), str(packet)], {}),
    ] if r[0] in receivers_wanted]
    results = [None] * len(receivers)
    for _ in range(REPETITIONS):
        for k, (_, name, command, extra) in enumerate(receivers):
            subprocess.run(arv_tool + [f'Width={width}', f'Height={height}', f'AcquisitionFrameRate={RATE}',
                                       f'GevSCPSPacketSize={packet}'], capture_output=True, check=True)
            frames, seconds, cpu, lost_at_start, text = run_receiver(hosts[0], command, {**env, **extra})
            coalesced = None
            complete = number(text, r'^complete (\d+)')
            incomplete = number(text, r'^incomplete (\d+)')
            missing = number(text, r'^missing (\d+)')
            if name == 'floor':
                path = 'kept' if '--floor-kept' in command else 'socket'
            elif name.startswith('grab'):
                refused = 'GevPacketRing is set' in text
                path = 'ring' if extra['ZEMBRAK_GEVPACKETRING'] == '1' and not refused else 'socket'
                totals = re.search(GRAB_TOTALS, text, re.M)
                taken, incomplete, missing = (int(g) for g in totals.groups()) if totals else (0, 0, 0)
                complete = taken - incomplete
            elif name == 'ours':
                path = 'ring' if 'path ring' in text else 'socket'
                coalesced = number(text, r'^coalesced (\d+)') / complete if complete else 0.0
            else:
                path = 'socket' if '--no-packet-socket' in command else 'ring'
                complete = number(text, r'^n_completed_buffers\s*=\s*(\d+)')
                incomplete = number(text, r'^n_failures\s*=\s*(\d+)')
                missing = number(text, r'^n_missing_frames\s*=\s*(\d+)') + \
                    number(text, r'^n_underruns\s*=\s*(\d+)')
            per_frame = cpu / 1000 / frames if frames else float('inf')
            run = Result(per_frame, frames / seconds, (complete, incomplete, missing), path, coalesced,
                         lost_at_start)
            results[k] = run if results[k] is None else results[k].joined(run)
    for (key, name, _, _), r in zip(receivers, results):
        shown = f'{r.per_frame:.0f}' if r.per_frame != float('inf') else '-'
        extra_column = ''
        if coalesced_column:
            extra_column = f'{r.coalesced:>17.0f}' if r.coalesced is not None else f'{"-":>17}'
        percent = share(r.counts)
        print(f'{f"{width}x{height}":<11}{packet:>7}  {name:<12}{r.path:<8}{r.rate:>9.1f}{dash(r.counts[0]):>9}'
              f'{dash(r.counts[1]):>11}{dash(r.counts[2]):>8}'
              f'{(f"{percent:.1f}" if percent is not None else "-"):>11}{dash(r.lost_at_start):>9}{shown:>14}'
              + extra_column)
    # The socket figures as fractions of Aravis's socket receiver (-a), and the ring's of Aravis's ring.
    cpu = {key: result.per_frame for (key, _, _, _), result in zip(receivers, results)}
    ratios = [f'{key} {cpu[key] / cpu[base]:.2f}x {base}' for key, base in
              [('ours-socket', 'aravis-a'), ('floor', 'aravis-a'), ('ours-ring', 'aravis-ring'),
               ('grab-ring', 'aravis-ring'), ('grab-socket', 'floor'), ('grab-socket', 'floor-kept'),
               ('grab-socket', 'aravis-a')]
              if key in cpu and base in cpu and 0 < cpu[base] < float('inf')]
    if ratios:
        print(f'{"":<20}' + ', '.join(ratios))


def main():
    build = sys.argv[1]
    ours = os.path.join(build, 'bench', 'gentl', 'bench_gev_receiver')
    grab = os.path.join(build, 'bin', 'zbk-camera')
    cases = [c for c in CASES if f'{c[0]}x{c[1]}x{c[2]}' in chosen('ZBK_BENCH_CASES', [f'{w}x{h}x{p}' for w, h, p in CASES])]
    networks = chosen('ZBK_BENCH_NETWORK', [n for n, _ in NETWORKS])
    receivers_wanted = chosen('ZBK_BENCH_RECEIVERS', RECEIVERS, EXTRA_RECEIVERS)
    tag = f'{os.getpid()}-gevbench'
    up = subprocess.run([NETNS, 'up', tag, '2'], capture_output=True, text=True)
    if up.returncode != 0:
        print('GigE Vision receive: cannot build the namespaces (needs root):', up.stderr.strip())
        return 1
    hosts = [line.split()[0] for line in up.stdout.splitlines()]
    fake = None
    try:
        subprocess.run([NETNS, 'mtu', tag, '9000'], check=True)
        priority = ['chrt', '-f', str(CAMERA_PRIORITY)] if CAMERA_PRIORITY > 0 else []
        fake = subprocess.Popen(['ip', 'netns', 'exec', hosts[1]] + priority +
                                ['arv-fake-gv-camera-0.8', '-i', 'veth0', '-s', 'BENCH'],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        arv_tool = ['ip', 'netns', 'exec', hosts[0], 'arv-tool-0.8', '-a', CAMERA, 'control']
        for _ in range(50):
            if subprocess.run(arv_tool + ['Width'], capture_output=True).returncode == 0:
                break
            time.sleep(0.2)
        env = dict(os.environ)
        env.pop('ZEMBRAK_GEVPACKETRING', None)
        # The default links first: the NIC-like setting is not undone.
        for network, title in NETWORKS:
            if network not in networks:
                continue
            if network == 'nic':
                subprocess.run([NETNS, 'nic', tag, '0'], check=True)
                print()
            receive_table(title, hosts, arv_tool, env, ours, grab, cases, receivers_wanted, network == 'nic')
        if not os.environ.get('ZBK_BENCH_CASES') and not os.environ.get('ZBK_BENCH_NETWORK') and \
                not os.environ.get('ZBK_BENCH_RECEIVERS'):
            placement_table(build)
        return 0
    finally:
        if fake is not None:
            fake.terminate()
            fake.wait()
        subprocess.run([NETNS, 'down', tag])


if __name__ == '__main__':
    sys.exit(main())
