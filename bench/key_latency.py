#!/usr/bin/env python3
"""Key-to-screen time of the terminal program during a long run.

Starts the program on a pseudo-terminal of its own (80 x 30, TERM=xterm-256color,
a UTF-8 locale) with a small database and a stand-in service on the loopback,
types a two-wildcard line (65,536 addresses) and presses Query. While the run
fills the results list, it presses Tab again and again and times each press
until the terminal receives the frame that shows it: focus moving onto the
results list draws its double frame (the corner "╔"), and moving off it to
Save to file draws its single frame again (the corner "┌"). Only those
presses are timed; the press from Save to file back to Close is not. The screen is read as the
program writes it, so the figure is what a terminal would show, less its own
drawing time.

It prints the 50th, 95th and 99th percentiles in milliseconds, with --load N
busy processes beside the program for the whole measurement.

usage: key_latency.py PROGRAM [--presses N] [--load N]
"""
import argparse
import fcntl
import os
import pty
import select
import struct
import sys
import tempfile
import termios
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'scripts', 'lib'))
from stand_in import StandInService, write_database  # noqa: E402

ROWS, COLS = 30, 80
TIMEOUT_S = 30
LIST_FOCUSED = '╔'.encode()
LIST_UNFOCUSED = '┌'.encode()


class Terminal:
    """The program on a pty; everything it writes is kept, with the time
    each piece arrived."""

    def __init__(self, program, workdir, env):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(workdir)
            os.execve(program, [program], env)
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack('HHHH', ROWS, COLS, 0, 0))
        self.seen = b''

    def read(self, timeout):
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return b''
        try:
            data = os.read(self.fd, 65536)
        except OSError:
            data = b''
        if not data:
            raise SystemExit('the program ended')
        self.seen += data
        return data

    def wait_for(self, marker, since=0):
        """Reads until marker shows in what came after offset since; the
        time it arrived, or None at the time-out."""
        deadline = time.monotonic() + TIMEOUT_S
        while time.monotonic() < deadline:
            if marker in self.seen[since:]:
                return time.monotonic()
            self.read(0.05)
        return None

    def send(self, data):
        os.write(self.fd, data)

    def drain(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self.read(max(0.0, end - time.monotonic()))


def spinners(n):
    pids = []
    for _ in range(n):
        pid = os.fork()
        if pid == 0:
            while True:
                pass
        pids.append(pid)
    return pids


def percentile(sorted_values, p):
    k = (len(sorted_values) - 1) * p / 100.0
    lo, hi = int(k), min(int(k) + 1, len(sorted_values) - 1)
    return sorted_values[lo] + (sorted_values[hi] - sorted_values[lo]) * (k - lo)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('program')
    parser.add_argument('--presses', type=int, default=200, help='timed presses (default 200)')
    parser.add_argument('--load', type=int, default=0, help='busy processes beside it (default 0)')
    args = parser.parse_args()

    workdir = tempfile.mkdtemp(prefix='qv-keys-')
    write_database(os.path.join(workdir, 'qqwry.dat'))
    # Each reply waits a little, as a distant service's does, so that the
    # run outlasts the presses even on an idle machine.
    service = StandInService(delay=0.0001)
    service.start()
    env = dict(os.environ, TERM='xterm-256color', LC_ALL='C.UTF-8',
               QV_ROUTES='127.0.0.1:80=127.0.0.1:%d' % service.port)
    env.pop('TMUX', None)
    term = Terminal(os.path.abspath(args.program), workdir, env)
    busy = []
    try:
        if term.wait_for('查询'.encode()) is None:
            raise SystemExit('the main window did not show')
        term.send(b'\t\t10.20.*.*\t\r')
        if term.wait_for('检查结果'.encode()) is None:
            raise SystemExit('the results window did not show')
        term.drain(0.5)
        busy = spinners(args.load)
        times = []
        # Close has the focus: Tab goes to the list, Save to file, Close.
        while len(times) < args.presses:
            for marker in (LIST_FOCUSED, LIST_UNFOCUSED, None):
                since = len(term.seen)
                sent = time.monotonic()
                term.send(b'\t')
                if marker is None:
                    term.drain(0.05)
                    continue
                shown = term.wait_for(marker, since)
                if shown is None:
                    raise SystemExit('a press did not show within %d s' % TIMEOUT_S)
                times.append((shown - sent) * 1000)
                term.drain(0.01)
        served = service.served
        times.sort()
        print('key-to-screen over %d presses, %d busy processes beside it: '
              'p50 %.1f ms, p95 %.1f ms, p99 %.1f ms, max %.1f ms' %
              (len(times), args.load, percentile(times, 50), percentile(times, 95),
               percentile(times, 99), times[-1]))
        print('the run had checked %d of 65,536 addresses at the last press' % served)
        if served >= 65536:
            raise SystemExit('the run ended before the last press: time fewer presses')
    finally:
        for pid in busy:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
        os.kill(term.pid, 9)
        os.waitpid(term.pid, 0)


if __name__ == '__main__':
    main()
