#!/usr/bin/env python3
"""The program against the floors of its work: the same exchanges, timed
four ways in alternating rounds, against one stand-in service.

  raw      blocking POSIX calls making the exchanges, in a process of its own
           (bench/floor_loops.c, "raw")
  floor    the raw loop plus, after each exchange, a synchronous hand-off of
           the result line to a second thread that takes it and answers
           (mutex and condition variables), the least that a synchronous
           LB_ADDSTRING to the UI thread can cost without spinning
           ("floor")
  program  the real program (Release build) on the automation display back
           end, with a qqwry.dat in its working directory: from the press of
           Query to the end of the run's worker thread
  batch    the same program as a script runs it, `quorvane --batch --gbk`
           with the line on standard input: the whole process, from its
           start to its exit, output written (so start-up and the writing
           of the 65,536 lines count against it, and not against "program")

Every one makes the exchanges of the same line (10.20.*.*: 65,536) with the
stand-in service bench/floor_service.c, which serves one connection at a
time. Wall time is each one's own; CPU time is user + system of its process
over the measured span: wait4 for the loops and the batch run (the whole
short-lived process), the program's process CPU clock read at the press of
Query and at the worker's end.

The worker's end is seen through a pidfd of its thread (Linux 6.9 or later),
which wakes nobody inside the program while the run goes on; the driver sends
the program no request between the press and the end, apart from the first
few change waits that find the new thread. Afterwards every run is checked:
the service counts exactly one good exchange per address, the loops check
every reply, the program's list holds one line per address, each the
expected text, and its thread count is back where it was, and the batch run
exits 0 having written those lines, in the list's order, and nothing on
standard error.

usage: floors.py [--build DIR] [--rounds N] [--load N] [--line TEXT] [--json FILE]

Exits 0 after printing the figures; 1 with a message when anything failed
(a lost line, a failed exchange, a program that did not answer); any busy
processes it started are stopped either way.
"""
import argparse
import ctypes
import json
import os
import select
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, 'scripts', 'lib'))
from stand_in import write_database  # noqa: E402

PIDFD_THREAD = os.O_EXCL  # pidfd_open's flag for a thread rather than a process

CPUCLOCK_SCHED = 2        # the kernel's process CPU clock made from a pid
TIMEOUT_S = 600           # any single wait of the benchmark
MEASURED = ('raw', 'floor', 'program', 'batch')  # in each round's order

MAIN_TITLE = 'Quorvane'
IDC_QUERY, IDC_INPUT, IDC_RESULT_LIST = 1001, 1002, 1003
NOT_LISTED = '不在黑名单'.encode('gbk')
COUNTRY, AREA = '局域网', '对方和您在同一内部网'


class BenchError(Exception):
    pass


def await_end(pidfd, what):
    """Waits until the thread or process of pidfd has ended, then closes it."""
    poller = select.poll()
    poller.register(pidfd, select.POLLIN)
    ready = poller.poll(TIMEOUT_S * 1000)
    os.close(pidfd)
    if not ready:
        raise BenchError('%s did not end within %d s' % (what, TIMEOUT_S))


def load_average():
    with open('/proc/loadavg') as f:
        return ' '.join(f.read().split()[:3])


CLOCK_TICKS = os.sysconf('SC_CLK_TCK')


def machine_busy_seconds():
    """CPU time the whole machine has spent on anything but idling, all CPUs."""
    with open('/proc/stat') as f:
        user, nice, system, _, _, irq, softirq = (int(v) for v in f.readline().split()[1:8])
    return (user + nice + system + irq + softirq) / CLOCK_TICKS


class Meter:
    """Snapshots around a measured span, to tell how much CPU other processes
    of the machine took meanwhile: all that the machine spent, less the
    measured process's, the service's, the busy processes' and the
    benchmark's own."""

    def __init__(self, service, busy):
        self.service, self.busy = service, busy

    def snap(self):
        own = os.times()
        return (time.monotonic(), machine_busy_seconds(), self.service.cpu(),
                sum(process_cpu_seconds(p.pid) for p in self.busy), own.user + own.system)

    @staticmethod
    def others(before, after, measured_cpu):
        """(cores other processes used over the span, the service's CPU seconds).
        The machine's count moves in clock ticks: a span under half a second
        gets no figure (None)."""
        span, busy, service, spinning, own = (b - a for a, b in zip(before, after))
        if span < 0.5:
            return None, service
        return max(0.0, busy - measured_cpu - service - spinning - own) / span, service


def die_with_parent():
    """In the child before exec: killed when the benchmark goes, however it goes."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


PINNED_CPUS = None  # --cpus: where the service and the measured processes run


def measured_child():
    """In the service's and each measured process's child before exec."""
    die_with_parent()
    if PINNED_CPUS:
        os.sched_setaffinity(0, PINNED_CPUS)


def process_cpu_seconds(pid):
    """User + system time of all of a process's threads, those ended included."""
    return time.clock_gettime((~pid << 3) | CPUCLOCK_SCHED)


def stop_process(p, grace_s=5):
    if p.poll() is None:
        p.terminate()
        try:
            p.wait(grace_s)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


# ---- the service ----

class Service:
    def __init__(self, binary):
        self.p = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  text=True, preexec_fn=measured_child)
        first = self.p.stdout.readline().split()
        if len(first) != 2 or first[0] != 'port':
            raise BenchError('the stand-in service did not start')
        self.port = int(first[1])

    def counts(self):
        """(exchanges served, bad requests) so far."""
        self.p.stdin.write('count\n')
        self.p.stdin.flush()
        f = self.p.stdout.readline().split()
        if len(f) != 4 or f[0] != 'served':
            raise BenchError('the stand-in service stopped answering')
        return int(f[1]), int(f[3])

    def cpu(self):
        return process_cpu_seconds(self.p.pid)

    def stop(self):
        if self.p.stdin:
            self.p.stdin.close()  # its signal to end
        try:
            self.p.wait(5)
        except subprocess.TimeoutExpired:
            stop_process(self.p)


# ---- the loops ----

def run_loop(binary, mode, port, count, meter):
    """(wall seconds of the loop, CPU seconds of its process, snapshots of the
    meter around it)."""
    before = meter.snap()
    p = subprocess.Popen([binary, mode, str(port), str(count)], stdout=subprocess.PIPE,
                         text=True, preexec_fn=measured_child)
    out = p.stdout.read()
    p.stdout.close()
    _, status, usage = os.wait4(p.pid, 0)
    after = meter.snap()
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        raise BenchError('the %s loop failed (exit code %d)' % (mode, p.returncode))
    fields = out.split()
    if len(fields) != 2 or fields[0] != 'wall_ns':
        raise BenchError('the %s loop printed %r' % (mode, out))
    return int(fields[1]) / 1e9, usage.ru_utime + usage.ru_stime, (before, after)


# ---- the program, driven over the automation protocol ----

def wire_text(data):
    out = []
    for b in data:
        if b == 0x5C:
            out.append('\\\\')
        elif 0x21 <= b <= 0x7E:
            out.append(chr(b))
        else:
            out.append('\\x%02X' % b)
    return ''.join(out)


def from_wire_text(text):
    out, i = bytearray(), 0
    while i < len(text):
        if text[i] != '\\':
            out.append(ord(text[i]))
            i += 1
        elif text[i + 1] == '\\':
            out.append(0x5C)
            i += 2
        else:
            out.append(int(text[i + 2:i + 4], 16))
            i += 4
    return bytes(out)


class Program:
    def __init__(self, binary, workdir, service_address, port):
        ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
        env = dict(os.environ)
        env['QV_DISPLAY'] = 'automation:fd=%d' % theirs.fileno()
        env.pop('QV_ROUTES', None)
        self.p = subprocess.Popen([binary], cwd=workdir, env=env, pass_fds=(theirs.fileno(),),
                                  stdin=subprocess.DEVNULL, preexec_fn=measured_child)
        theirs.close()
        self.channel = ours
        self.pending = b''
        if self.request('hello') != ['quorvane-automation', '1']:
            raise BenchError('the program does not speak the automation protocol')
        self.request('route %s 80 127.0.0.1 %d' % (service_address, port))

    @property
    def pid(self):
        return self.p.pid

    def _line(self):
        deadline = time.monotonic() + TIMEOUT_S
        while b'\n' not in self.pending:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.channel], [], [], left)[0]:
                raise BenchError('the program did not answer within %d s' % TIMEOUT_S)
            piece = self.channel.recv(1 << 20)
            if not piece:
                raise BenchError('the program closed its channel (exit code %s)' % self.p.poll())
            self.pending += piece
        line, self.pending = self.pending.split(b'\n', 1)
        return line.decode('ascii')

    def send(self, line):
        self.channel.sendall(line.encode('ascii') + b'\n')

    def reply(self, line, records=False):
        first = self._line()
        if not first.startswith('ok'):
            raise BenchError('the program refused "%s": %s' % (line, first))
        fields = first.split(' ')[1:]
        if not records:
            return fields
        return fields, [self._line() for _ in range(int(fields[0]))]

    def request(self, line, records=False):
        self.send(line)
        return self.reply(line, records)

    def change_count(self, seen=0, timeout_ms=0):
        return int(self.request('wait %d %d' % (seen, timeout_ms))[0])

    def windows(self):
        _, records = self.request('windows', records=True)
        return [r.split(' ') for r in records]  # hwnd class owner thread enabled visible title

    def children(self, hwnd):
        _, records = self.request('children %s' % hwnd, records=True)
        return {int(r.split(' ')[1]): r.split(' ')[0] for r in records}

    def wait_for_window(self, title, owner=None, enabled=False):
        seen = self.change_count()
        deadline = time.monotonic() + TIMEOUT_S
        while time.monotonic() < deadline:
            for w in self.windows():
                if (w[1] == '#32770' and w[5] == '1' and from_wire_text(w[6]) == title.encode('gbk')
                        and (owner is None or w[2] == owner) and (not enabled or w[4] == '1')):
                    return w[0]
            seen = self.change_count(seen, 1000)
        raise BenchError('no window "%s" showed within %d s' % (title, TIMEOUT_S))

    def threads(self):
        return int(self.request('counts')[2])

    def tasks(self):
        return set(os.listdir('/proc/%d/task' % self.pid))

    def end(self):
        """Closes the main window; the program must end with exit code 1."""
        if self.p.poll() is None:
            try:
                main = self.wait_for_window(MAIN_TITLE, enabled=True)
                self.request('close %s' % main)
                code = self.p.wait(TIMEOUT_S)
            except (BenchError, subprocess.TimeoutExpired, OSError):
                code = None
            if code != 1:
                stop_process(self.p)
                raise BenchError('the program did not end as it should (exit code %s)' % code)
        self.channel.close()

    def kill(self):
        stop_process(self.p, grace_s=0)
        self.channel.close()


def expected_lines(line):
    """The addresses of a line with wildcards, and the list lines they give."""
    parts = line.split('.')
    addresses = ['']
    for part in parts:
        values = range(256) if part == '*' else [int(part)]
        addresses = [a + ('.' if a else '') + str(v) for a in addresses for v in values]
    return addresses, {('ip %s   ' % a).encode('gbk') + NOT_LISTED +
                       ('   %s %s' % (COUNTRY, AREA)).encode('gbk') for a in addresses}


def run_program(binary, workdir, service_address, port, line, expected, meter):
    """(wall seconds from the press of Query to the worker's end, CPU seconds of
    the program's process over the same span, snapshots of the meter around it)."""
    program = Program(binary, workdir, service_address, port)
    try:
        main = program.wait_for_window(MAIN_TITLE)
        controls = program.children(main)
        program.request('settext %s %s' % (controls[IDC_INPUT], wire_text(line.encode('gbk'))))
        program.request('idle %s %d' % (main, TIMEOUT_S * 1000))
        threads_before = program.threads()
        tasks_before = program.tasks()
        seen = program.change_count()

        before = meter.snap()
        cpu_start = process_cpu_seconds(program.pid)
        start = time.monotonic()
        program.send('click %s' % controls[IDC_QUERY])
        program.reply('click')

        # The worker is the one thread that the press starts. Each change
        # the run makes (the results window, the first lines) ends a wait;
        # once the thread is known the driver falls silent.
        deadline = time.monotonic() + TIMEOUT_S
        while True:
            new = program.tasks() - tasks_before
            if len(new) > 1:
                raise BenchError('Query started %d threads, not one' % len(new))
            if new:
                break
            if time.monotonic() > deadline:
                raise BenchError('no worker thread started within %d s' % TIMEOUT_S)
            seen = program.change_count(seen, 1000)
        try:
            pidfd = os.pidfd_open(int(new.pop()), PIDFD_THREAD)
        except ProcessLookupError:
            pidfd = None  # over already: only a run of a few addresses gets here
        if pidfd is not None:
            await_end(pidfd, 'the worker')
        wall = time.monotonic() - start
        cpu = process_cpu_seconds(program.pid) - cpu_start
        after = meter.snap()

        # The checks, after the clock has stopped.
        deadline = time.monotonic() + TIMEOUT_S
        while program.threads() != threads_before:  # counted out just after its end
            if time.monotonic() > deadline:
                raise BenchError('the worker is still counted %d s after its end' % TIMEOUT_S)
            seen = program.change_count(seen, 1000)
        results = program.wait_for_window('检查结果', owner=main)
        _, records = program.request('list %s' % program.children(results)[IDC_RESULT_LIST],
                                     records=True)
        lines = [from_wire_text(r.split(' ', 1)[1]) for r in records]
        if len(lines) != len(expected) or set(lines) != expected:
            missing = len(expected - set(lines))
            raise BenchError('the list holds %d lines for %d addresses (%d expected lines missing)'
                             % (len(lines), len(expected), missing))
        program.request('close %s' % results)
        program.end()
        return wall, cpu, (before, after)
    except BaseException:
        program.kill()
        raise


def run_batch(binary, workdir, service_address, port, line, expected, meter):
    """(wall seconds from the start of `quorvane --batch --gbk` to its exit, CPU
    seconds of its process, snapshots of the meter around it)."""
    env = {k: v for k, v in os.environ.items()
           if k not in ('QV_DISPLAY', 'QV_ROUTES', 'TERM', 'LANG', 'LANGUAGE')
           and not k.startswith('LC_')}
    env['LC_ALL'] = 'C.UTF-8'
    env['QV_ROUTES'] = '%s:80=127.0.0.1:%d' % (service_address, port)
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        before = meter.snap()
        start = time.monotonic()
        p = subprocess.Popen([binary, '--batch', '--gbk'], cwd=workdir, env=env,
                             stdin=subprocess.PIPE, stdout=out, stderr=err,
                             preexec_fn=measured_child)
        try:
            p.stdin.write(line.encode('ascii') + b'\n')
            p.stdin.close()
            await_end(os.pidfd_open(p.pid), 'the batch run')
            _, status, usage = os.wait4(p.pid, 0)
        except BaseException:
            stop_process(p, grace_s=0)
            raise
        wall = time.monotonic() - start
        after = meter.snap()
        p.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        output, said = out.read(), err.read()
    if p.returncode != 0 or said:
        raise BenchError('the batch run ended with exit code %d, saying %r'
                         % (p.returncode, said[:200]))
    lines = output.split(b'\r\n')
    if lines[-1] != b'':
        raise BenchError('the batch output does not end in CR LF')
    lines.pop()
    if len(lines) != len(expected) or set(lines) != expected:
        missing = len(expected - set(lines))
        raise BenchError('the batch run wrote %d lines for %d addresses (%d expected lines '
                         'missing)' % (len(lines), len(expected), missing))
    if lines != sorted(lines):
        raise BenchError('the batch run wrote its lines out of the list\'s order')
    return wall, usage.ru_utime + usage.ru_stime, (before, after)


def build_settings(build):
    """The CMake cache of a build folder, as {name: value}."""
    cache = {}
    with open(os.path.join(build, 'CMakeCache.txt')) as f:
        for entry in f:
            if ':' in entry and '=' in entry and not entry.startswith(('//', '#')):
                key, value = entry.rstrip('\n').split('=', 1)
                cache[key.split(':')[0]] = value
    return cache


# ---- figures ----

def spread(values):
    return statistics.median(values), min(values), max(values)


def format_spread(values, pattern):
    m, lo, hi = spread(values)
    return ('%s [%s-%s]' % (pattern, pattern, pattern)) % (m, lo, hi)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--build', default=os.path.join(ROOT, 'build-rel'),
                        help='a Release build folder (default: build-rel)')
    parser.add_argument('--rounds', type=int, default=7, help='alternating rounds (default 7)')
    parser.add_argument('--load', type=int, default=0, metavar='N',
                        help='N busy processes spinning beside the whole measurement')
    parser.add_argument('--line', default='10.20.*.*',
                        help='the input line, 10.20. and two parts (default 10.20.*.*)')
    parser.add_argument('--cpus', metavar='LIST',
                        help='run the service and the measured processes on these CPUs only '
                             '(e.g. 0, or 0,1); the busy processes stay free')
    parser.add_argument('--max-others', type=float, metavar='CORES',
                        help='a round in which the machine\'s other processes took more than '
                             'this many cores is shown but not counted, and another is run '
                             '(at most 3 times the rounds in all)')
    parser.add_argument('--json', metavar='FILE', help='also write every figure to FILE')
    parser.add_argument('--any-build', action='store_true',
                        help='measure a build that is not Release (figures not comparable)')
    args = parser.parse_args()

    parts = args.line.split('.')
    if len(parts) != 4 or parts[:2] != ['10', '20'] or not all(
            p == '*' or (p.isdigit() and int(p) < 256) for p in parts[2:]):
        parser.error('--line must be 10.20. and two parts, each a number or *')
    if args.rounds < 1 or args.load < 0 or (args.max_others is not None and args.max_others < 0):
        parser.error('--rounds must be 1 or more, --load and --max-others 0 or more')
    if args.cpus:
        global PINNED_CPUS
        try:
            PINNED_CPUS = {int(c) for c in args.cpus.split(',')}
        except ValueError:
            parser.error('--cpus takes CPU numbers separated by commas')
        if not PINNED_CPUS <= os.sched_getaffinity(0):
            parser.error('--cpus names a CPU this benchmark may not use')
    build = os.path.abspath(args.build)
    program_binary = os.path.join(build, 'src', 'ui', 'quorvane')
    service_binary = os.path.join(build, 'bench', 'floor_service')
    loops_binary = os.path.join(build, 'bench', 'floor_loops')
    for path in (program_binary, service_binary, loops_binary):
        if not os.access(path, os.X_OK):
            raise BenchError('%s is missing: build it first (cmake --build %s -j2 --target '
                             'quorvane floor_service floor_loops)' % (path, build))
    cache = build_settings(build)
    if cache.get('CMAKE_BUILD_TYPE') != 'Release' and not args.any_build:
        raise BenchError('%s is a %s build, not Release' % (build, cache.get('CMAKE_BUILD_TYPE')))
    service_address = cache.get('QV_SERVICE_ADDRESS', '127.0.0.1')

    addresses, expected = expected_lines(args.line)
    count = len(addresses)
    loads = [load_average()]
    print('floors: %d rounds of raw, floor, program, batch over %s (%d exchanges each); '
          '%d busy processes; %d CPUs%s; load average %s'
          % (args.rounds, args.line, count, args.load, os.cpu_count(),
             ', measured on CPU %s only' % args.cpus if args.cpus else '', loads[0]), flush=True)

    busy, service, rounds, discarded = [], None, [], []
    with tempfile.TemporaryDirectory(prefix='floors-') as workdir:
        write_database(os.path.join(workdir, 'qqwry.dat'),
                       [((10, 0, 0, 0), (10, 255, 255, 255), COUNTRY, AREA)])
        try:
            for _ in range(args.load):
                busy.append(subprocess.Popen([sys.executable, '-c', 'while True: pass'],
                                             preexec_fn=die_with_parent))
            service = Service(service_binary)
            meter = Meter(service, busy)
            print('%5s %9s %9s %9s %9s %8s %8s %8s %8s %6s %6s %6s %6s %6s %6s %6s %6s %s' % (
                'round', 'raw s', 'floor s', 'prog s', 'batch s', 'raw cpu', 'flr cpu',
                'prg cpu', 'bat cpu', 'p/f', 'p/r', 'f/r', 'b/p', 'cp/f', 'cp/r', 'cb/p',
                'others', 'load'), flush=True)
            attempts = 0
            while len(rounds) < args.rounds:
                attempts += 1
                if attempts > 3 * args.rounds:
                    raise BenchError('other processes took more than %.2f cores in %d of %d '
                                     'rounds: the machine is not quiet enough for this figure'
                                     % (args.max_others, len(discarded), attempts - 1))
                r = attempts - 1
                figures = {}
                for name in MEASURED:
                    served_before, bad_before = service.counts()
                    if name == 'program':
                        wall, cpu, snaps = run_program(program_binary, workdir, service_address,
                                                       service.port, args.line, expected, meter)
                    elif name == 'batch':
                        wall, cpu, snaps = run_batch(program_binary, workdir, service_address,
                                                     service.port, args.line, expected, meter)
                    else:
                        wall, cpu, snaps = run_loop(loops_binary, name, service.port, count, meter)
                    others, service_cpu = Meter.others(*snaps, cpu)
                    served, bad = service.counts()
                    if served - served_before != count or bad != bad_before:
                        raise BenchError('round %d, %s: the service served %d good and %d bad '
                                         'exchanges for %d addresses' % (
                                             r + 1, name, served - served_before,
                                             bad - bad_before, count))
                    figures[name] = {'wall_s': wall, 'cpu_s': cpu, 'service_cpu_s': service_cpu,
                                     'others_cores': others}
                figures['load_average'] = load_average()
                others = [figures[k]['others_cores'] for k in MEASURED]
                disturbed = (args.max_others is not None and None not in others
                             and max(others) > args.max_others)
                (discarded if disturbed else rounds).append(figures)
                w = {k: figures[k]['wall_s'] for k in MEASURED}
                c = {k: figures[k]['cpu_s'] for k in MEASURED}
                print('%5s %9.3f %9.3f %9.3f %9.3f %8.3f %8.3f %8.3f %8.3f %6.3f %6.3f %6.3f %6.3f '
                      '%6.3f %6.3f %6.3f %6s %s'
                      % ('x' if disturbed else len(rounds), w['raw'], w['floor'], w['program'],
                         w['batch'], c['raw'], c['floor'], c['program'], c['batch'],
                         w['program'] / w['floor'], w['program'] / w['raw'],
                         w['floor'] / w['raw'], w['batch'] / w['program'],
                         c['program'] / c['floor'], c['program'] / c['raw'],
                         c['batch'] / c['program'],
                         '-' if None in others else '%.2f' % max(others),
                         figures['load_average']
                         + (' (not counted: other processes took more than %.2f cores)'
                            % args.max_others if disturbed else '')), flush=True)
        finally:
            if service:
                service.stop()
            for p in busy:
                stop_process(p, grace_s=0)
    loads.append(load_average())

    def per_address(name, key):
        return [f[name][key] / count * 1e6 for f in rounds]

    def ratio(key, a, b):
        return [f[a][key] / f[b][key] for f in rounds]

    print('\nper address, median [min-max] over %d rounds:' % len(rounds))
    for name in MEASURED:
        print('  %-8s wall %s us   cpu %s us   (service cpu %s us)' % (
            name, format_spread(per_address(name, 'wall_s'), '%.2f'),
            format_spread(per_address(name, 'cpu_s'), '%.2f'),
            format_spread(per_address(name, 'service_cpu_s'), '%.2f')))
    print('ratios, median [min-max]:')
    for a, b in (('program', 'floor'), ('program', 'raw'), ('floor', 'raw'),
                 ('batch', 'program')):
        print('  %-16s wall %s   cpu %s' % (
            '%s/%s' % (a, b), format_spread(ratio('wall_s', a, b), '%.3f'),
            format_spread(ratio('cpu_s', a, b), '%.3f')))
    others = [f[k]['others_cores'] for f in rounds for k in MEASURED]
    if discarded:
        print('%d rounds not counted: other processes took more than %.2f cores'
              % (len(discarded), args.max_others))
    print('other processes of the machine: %s cores over the measured spans; '
          'load average %s at the start, %s at the end; %d busy processes of our own'
          % ('-' if None in others else format_spread(others, '%.2f'), loads[0], loads[1],
             args.load))
    if args.json:
        with open(args.json, 'w') as f:
            json.dump({'line': args.line, 'addresses': count, 'busy_processes': args.load,
                       'cpus': args.cpus, 'max_others': args.max_others,
                       'not_counted': discarded,
                       'load_average': loads, 'rounds': rounds}, f, indent=1)


def run_main(name, main_function):
    """Runs a benchmark's main: a stop from outside (Ctrl-C, a kill) goes
    through its clean-up, and a BenchError is one line and exit code 1."""
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(130))
    try:
        main_function()
    except BenchError as e:
        print('%s: error: %s' % (name, e), file=sys.stderr)
        sys.exit(1)
    except KeyboardInterrupt:
        print('%s: stopped' % name, file=sys.stderr)
        sys.exit(130)


if __name__ == '__main__':
    run_main('floors', main)
