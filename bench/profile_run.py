#!/usr/bin/env python3
"""Where the program's time goes in a run: one run of the line 10.20.*.*
against the floors benchmark's stand-in service, sampled with `perf record
-a -g` from the press of Query to the end of the worker, and the samples of
the worker and the UI thread sorted by what the thread was doing.

  python3 bench/profile_run.py [--build DIR] [--cpus LIST] [--frequency HZ] [--line TEXT]

The build should keep frame pointers, or the call chains stop at the first
function without one (see README, Benchmarks):

  cmake -S . -B build-prof -DCMAKE_BUILD_TYPE=Release \\
        -DCMAKE_CXX_FLAGS=-fno-omit-frame-pointer -DCMAKE_C_FLAGS=-fno-omit-frame-pointer

Sampling costs time of its own, so the run is slower than a plain one; the
shares are the figure to read, and the microseconds beside them are the
shares of the CPU time per address measured under the profiler. The C
library keeps no frame pointers: a sample in one of its system call wrappers
loses the wrapper's caller but keeps the callers above it, which is enough
to tell the parts apart. Needs perf and the right to sample the whole
machine (kernel.perf_event_paranoid), which root has.
"""
import argparse
import collections
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import floors  # noqa: E402
from floors import BenchError  # noqa: E402

# What a thread was doing, by the functions on its stack (leaf first). The
# first rule that matches wins.
WORKER_RULES = [
    ('cross-thread send: spinning for the answer', ['send_and_wait'], ['spin_for_wake']),
    ('cross-thread send: waking the UI thread (eventfd write, the switch it causes)',
     ['send_and_wait'], ['eventfd_write', '__GI___libc_write', 'ksys_write']),
    ('cross-thread send: sleeping for the answer (poll, eventfd read)', ['send_and_wait'],
     ['do_sys_poll', '__poll', 'ksys_read', 'eventfd_read']),
    ('cross-thread send: the rest (queueing, window look-ups)',
     ['SendDlgItemMessageA', 'SendMessageA', 'send_and_wait', 'GetDlgItem'], []),
    ('socket layer: waits (poll and its wake-up)', ['QueryBlacklist'], ['do_sys_poll', '__poll']),
    ('socket layer: eventfd read after each poll', ['QueryBlacklist'], ['ksys_read', 'eventfd_read']),
    ('socket layer: getsockopt after connect', ['QueryBlacklist'], ['getsockopt']),
    ('exchange work in the kernel: socket, connect, send, recv, close, and the switches '
     'to the service they wake', ['QueryBlacklist', '__socket', '__libc_connect', '__send',
                                  '__libc_recv', '__close'],
     ['entry_SYSCALL_64', 'do_syscall_64']),
    ('socket layer: its own code (socket table, routes, stop points)', ['QueryBlacklist'], []),
    ('location lookup', ['LookupLocation', 'PrepareLocationDb'], []),
    ('the rest: result line and request formatting, the walk', [], []),
]
UI_RULES = [
    ('change notices', ['display::changed', 'CompatSignalWindowChange'], []),
    ('list insertion', ['ListBox::add_string', 'LineStore'], []),
    ('answering: waking the worker (eventfd write)', ['run_sent_messages'],
     ['eventfd_write', '__GI___libc_write', 'ksys_write']),
    ('carrying out the sent message (the rest)', ['run_sent_messages'], []),
    ('waiting for messages: spinning', ['spin_for_wake'], []),
    ('waiting for messages: sleeping (poll, eventfd read, wake-up)', [],
     ['do_sys_poll', '__poll', 'ksys_read', 'eventfd_read']),
    ('the message loop (the rest)', [], []),
]


def classify(frames, rules):
    for name, anywhere, also in rules:
        if anywhere and not any(a in f for f in frames for a in anywhere):
            continue
        if also and not any(a in f for f in frames for a in also):
            continue
        return name
    return rules[-1][0]


def read_samples(perf, data, tids):
    """{tid: [frames of each sample, leaf first]} from perf script."""
    out = subprocess.run([perf, 'script', '-i', data, '-F', 'tid,ip,sym', '--tid',
                          ','.join(str(t) for t in tids)],
                         capture_output=True, text=True, check=True).stdout
    samples = collections.defaultdict(list)
    for block in out.split('\n\n'):
        lines = [line for line in block.split('\n') if line.strip()]
        if not lines:
            continue
        tid = int(lines[0].split()[0])
        samples[tid].append([line.split(None, 1)[1] if len(line.split(None, 1)) == 2 else ''
                             for line in lines[1:]])
    return samples


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--build', default=os.path.join(floors.ROOT, 'build-prof'),
                        help='a Release build with frame pointers (default: build-prof)')
    parser.add_argument('--cpus', metavar='LIST',
                        help='run the service and the program on these CPUs only (e.g. 0)')
    parser.add_argument('--frequency', type=int, default=999,
                        help='samples per second and CPU (default 999)')
    parser.add_argument('--line', default='10.20.*.*', help='the input line (default 10.20.*.*)')
    args = parser.parse_args()
    perf = shutil.which('perf')
    if not perf:
        raise BenchError('perf is not installed (apt-get install linux-perf)')
    if args.cpus:
        floors.PINNED_CPUS = {int(c) for c in args.cpus.split(',')}
    build = os.path.abspath(args.build)
    program_binary = os.path.join(build, 'src', 'ui', 'quorvane')
    service_binary = os.path.join(build, 'bench', 'floor_service')
    for path in (program_binary, service_binary):
        if not os.access(path, os.X_OK):
            raise BenchError('%s is missing: build it first' % path)
    service_address = floors.build_settings(build).get('QV_SERVICE_ADDRESS', '127.0.0.1')
    addresses, _ = floors.expected_lines(args.line)

    service = floors.Service(service_binary)
    with tempfile.TemporaryDirectory(prefix='profile-run-') as workdir:
        floors.write_database(os.path.join(workdir, 'qqwry.dat'),
                              [((10, 0, 0, 0), (10, 255, 255, 255), floors.COUNTRY, floors.AREA)])
        program = floors.Program(program_binary, workdir, service_address, service.port)
        recorder = None
        try:
            main_window = program.wait_for_window(floors.MAIN_TITLE)
            controls = program.children(main_window)
            program.request('settext %s %s' % (controls[floors.IDC_INPUT],
                                                floors.wire_text(args.line.encode('gbk'))))
            program.request('idle %s %d' % (main_window, floors.TIMEOUT_S * 1000))
            tasks_before = program.tasks()
            seen = program.change_count()

            # perf starts with its events off and turns them on when told, so
            # the samples cover the run alone.
            data = os.path.join(workdir, 'perf.data')
            ctl_read, ctl_write = os.pipe()
            ack_read, ack_write = os.pipe()
            recorder = subprocess.Popen(
                [perf, 'record', '-a', '-g', '-F', str(args.frequency), '-D', '-1', '-o', data,
                 '--control', 'fd:%d,%d' % (ctl_read, ack_write)],
                pass_fds=(ctl_read, ack_write), stdout=subprocess.DEVNULL,
                stderr=subprocess.PIPE, preexec_fn=floors.die_with_parent)
            os.close(ctl_read)
            os.close(ack_write)

            def control(command):
                os.write(ctl_write, command.encode() + b'\n')
                if not select.select([ack_read], [], [], 60)[0] or \
                        not os.read(ack_read, 16).startswith(b'ack'):
                    raise BenchError('perf did not take "%s"' % command)

            control('enable')
            cpu_start = floors.process_cpu_seconds(program.pid)
            start = time.monotonic()
            program.send('click %s' % controls[floors.IDC_QUERY])
            program.reply('click')
            while True:
                new = program.tasks() - tasks_before
                if new:
                    break
                seen = program.change_count(seen, 1000)
            worker = int(new.pop())
            pidfd = os.pidfd_open(worker, floors.PIDFD_THREAD)
            poller = select.poll()
            poller.register(pidfd, select.POLLIN)
            if not poller.poll(floors.TIMEOUT_S * 1000):
                raise BenchError('the worker did not end')
            os.close(pidfd)
            wall = time.monotonic() - start
            cpu = floors.process_cpu_seconds(program.pid) - cpu_start
            control('disable')
            recorder.send_signal(signal.SIGINT)  # its way to end; the exit code says little
            recorder.wait(60)
            if not os.path.exists(data) or os.path.getsize(data) == 0:
                raise BenchError('perf record wrote nothing: %s' % recorder.stderr.read().decode())
            program.kill()
            samples = read_samples(perf, data, [worker, program.pid])
        finally:
            if recorder and recorder.poll() is None:
                floors.stop_process(recorder, grace_s=0)
            if program.p.poll() is None:
                program.kill()
            service.stop()

    count = len(addresses)
    total = sum(len(s) for s in samples.values())
    if total == 0:
        raise BenchError('perf took no samples of the program')
    print('%s, %d addresses%s: under the profiler %.2f us wall and %.2f us CPU per address '
          '(%d samples of the worker and the UI thread); load average %s'
          % (args.line, count, ', on CPU %s' % args.cpus if args.cpus else '',
             wall / count * 1e6, cpu / count * 1e6, total, floors.load_average()))
    per_address = cpu / count * 1e6 / total
    for thread, tid, rules in (('worker', worker, WORKER_RULES), ('UI thread', program.pid, UI_RULES)):
        counts = collections.Counter(classify(f, rules) for f in samples.get(tid, []))
        print('\n%s: %d samples, %.1f%%' % (thread, sum(counts.values()),
                                            100.0 * sum(counts.values()) / total))
        for name, _, _ in rules:
            if counts[name]:
                print('  %5.1f%%  %6.2f us  %s' % (100.0 * counts[name] / total,
                                                  counts[name] * per_address, name))


if __name__ == '__main__':
    floors.run_main('profile_run', main)
