"""The load a table was measured at, printed with it.

On a machine shared with other work every figure depends on how busy it was. `Watch` samples the number
of runnable threads (procs_running in /proc/stat, which counts the benchmark's own threads too) while a
table is measured, and reads /proc/loadavg at its start and its end. The kernel's release goes with it:
some of the library's scheduling requests (the conversion workers' short turns) take effect only from
Linux 6.12 on.
"""
import os
import threading


def _loadavg():
    with open('/proc/loadavg') as f:
        return ' '.join(f.read().split()[:3])


def _running():
    with open('/proc/stat') as f:
        for line in f:
            if line.startswith('procs_running '):
                return int(line.split()[1])
    return 0


class Watch:
    """Context manager: `with Watch() as w: ...; print(w.summary())`."""

    def __init__(self, interval=0.5):
        self._interval = interval
        self._samples = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._sample, daemon=True)
        self.start = self.end = None

    def _sample(self):
        while not self._stop.wait(self._interval):
            self._samples.append(_running())

    def __enter__(self):
        self.start = _loadavg()
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()
        self.end = _loadavg()
        return False

    def summary(self):
        s = self._samples or [_running()]
        return (f'Machine load on {os.cpu_count()} processors: load average (1, 5, 15 min) {self.start} at the '
                f'start, {self.end} at the end; runnable threads {sum(s) / len(s):.1f} on average '
                f'({min(s)} to {max(s)}, {len(s)} samples, the benchmark\'s own included); '
                f'kernel {os.uname().release}')
