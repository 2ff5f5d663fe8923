#!/usr/bin/env python3
"""The README's pictures of the terminal program, as text: runs the Linux
program in tmux at a fixed size, in a temporary folder of its own with a
small qqwry.dat and the stand-in service on the loopback, types a few
addresses and a wildcard line, and captures the main window and, once the
run has ended, the results window. Each capture replaces what stands
between its marker comment and the end marker in the README, so a rerun
changes nothing but the pictures. Run by scripts/pictures.sh.

usage: terminal_pictures.py PROGRAM SERVICE_ADDRESS README
"""
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from stand_in import stand_in_for  # noqa: E402

# 80 columns and 33 rows: the results window at its full 77 x 32 cells with
# the key hints below it; any smaller and the display scales it down.
COLS, ROWS = 80, 33
TERM = 'xterm-256color'
TIMEOUT_S = 60
# A screen counts as drawn once the program has written nothing for this
# long after it was captured, and a second capture shows the same; a
# capture in the middle of a frame shows half of it.
QUIET_S = 0.2
POLL_S = 0.05

# What is typed into the input box: three addresses and a wildcard line,
# which the results window shows as 3 + 256 sorted lines.
TYPED = ['1.2.3.4', '1.2.3.7', '10.0.0.1', '192.0.2.*']
RESULT_LINES = 259

MARKERS = {
    'main': '<!-- pictures: terminal main window -->',
    'results': '<!-- pictures: terminal results window -->',
}
END_MARKER = '<!-- pictures: end -->'
ENDED = 'quorvane-ended '


def fail(message):
    sys.exit('terminal_pictures.py: ' + message)


def marked_spans(lines):
    """Where each marker's picture goes: {name: (first line, end marker's
    line)}, each marker standing once on a line of its own and followed by
    an end marker before the next marker."""
    spans = {}
    for name, marker in MARKERS.items():
        at = [i for i, line in enumerate(lines) if line.rstrip('\n') == marker]
        if len(at) != 1:
            fail('%d lines read "%s" in the README; there must be one' % (len(at), marker))
        end = next((i for i in range(at[0] + 1, len(lines)) if lines[i].rstrip('\n') == END_MARKER), None)
        if end is None or any(lines[i].rstrip('\n') in MARKERS.values() for i in range(at[0] + 1, end)):
            fail('no "%s" after "%s" in the README' % (END_MARKER, marker))
        spans[name] = (at[0] + 1, end)
    return spans


def write_readme(path, pictures):
    with open(path, encoding='utf-8') as f:
        lines = f.readlines()
    spans = marked_spans(lines)
    # From the last span up, so the earlier spans' lines stay where they were.
    for name, (first, end) in sorted(spans.items(), key=lambda item: -item[1][0]):
        block = ['```text\n'] + [row + '\n' for row in pictures[name]] + ['```\n']
        lines[first:end] = block
    temporary = path + '.new'
    with open(temporary, 'w', encoding='utf-8') as f:
        f.writelines(lines)
    shutil.copymode(path, temporary)
    os.replace(temporary, path)


def has_locale(name):
    key = lambda s: re.sub(r'[-_.@]', '', s.lower())
    listed = subprocess.run(['locale', '-a'], capture_output=True, text=True).stdout.split()
    return key(name) in (key(s) for s in listed)


class Terminal:
    """The program in a detached tmux session on a server of its own (its
    socket in the work folder); a shell runs it and stays, saying how it
    ended. pipe-pane copies what the program writes to a file, whose size
    says whether the screen is still being drawn."""

    def __init__(self, workdir, program, route, lang):
        self.socket = os.path.join(workdir, 'tmux.sock')
        self.output = os.path.join(workdir, 'pane-output')
        self.stderr = os.path.join(workdir, 'stderr.txt')
        self.env = {k: v for k, v in os.environ.items() if k not in ('TMUX', 'LC_ALL', 'LC_CTYPE')}
        self.env['LC_ALL'] = 'C.UTF-8'  # tmux's own reading and writing of the screen
        command = ('cd %s && env -u LC_ALL -u LC_CTYPE LANG=%s TERM=%s QV_ROUTES=%s %s 2>%s; '
                   'echo "%s$?"; exec cat >/dev/null') % (
                       shlex.quote(workdir), shlex.quote(lang), TERM, shlex.quote(route),
                       shlex.quote(program), shlex.quote(self.stderr), ENDED)
        open(self.output, 'wb').close()
        self.tmux('new-session', '-d', '-x', str(COLS), '-y', str(ROWS), '-s', 'qv', command,
                  ';', 'pipe-pane', '-t', 'qv', 'cat >> ' + shlex.quote(self.output))

    def tmux(self, *args):
        done = subprocess.run(['tmux', '-u', '-S', self.socket, '-f', '/dev/null'] + list(args),
                              env=self.env, capture_output=True, timeout=TIMEOUT_S)
        if done.returncode != 0:
            fail('tmux %s: %s' % (args[0], done.stderr.decode(errors='replace').strip()))
        return done.stdout.decode('utf-8', errors='replace')

    def stop(self):
        subprocess.run(['tmux', '-S', self.socket, 'kill-server'], env=self.env,
                       capture_output=True, timeout=TIMEOUT_S)

    def screen(self):
        return self.tmux('capture-pane', '-p', '-t', 'qv').rstrip('\n').split('\n')

    def keys(self, *names):
        self.tmux('send-keys', '-t', 'qv', *names)

    def type(self, text):
        self.tmux('send-keys', '-t', 'qv', '-l', text)

    def wait_for(self, condition, what):
        """The screen, drawn whole, once condition holds for it."""
        deadline = time.monotonic() + TIMEOUT_S
        while True:
            written = os.path.getsize(self.output)
            rows = self.screen()
            if condition(rows):
                time.sleep(QUIET_S)
                if os.path.getsize(self.output) == written and self.screen() == rows:
                    return rows
            elif time.monotonic() > deadline:
                fail('timed out waiting for %s; the screen:\n%s' % (what, '\n'.join(rows)))
            else:
                time.sleep(POLL_S)
            if time.monotonic() > deadline:
                fail('the screen did not settle while waiting for %s' % what)


def capture(program, service_address, lang):
    pictures = {}
    workdir = tempfile.mkdtemp(prefix='qv-pictures-')
    terminal = None
    try:
        service = stand_in_for(workdir)
        route = '%s:80=127.0.0.1:%d' % (service_address, service.port)
        terminal = Terminal(workdir, program, route, lang)
        text = lambda rows: '\n'.join(rows)
        # The main window opens with Query focused; Tab Tab reaches the
        # input box, whose frame doubles when it has the focus.
        terminal.wait_for(lambda rows: 'Quorvane' in text(rows) and rows[-1].strip(), 'the main window')
        terminal.keys('Tab', 'Tab')
        for i, line in enumerate(TYPED):
            if i:
                terminal.keys('Enter')
            terminal.type(line)
        pictures['main'] = terminal.wait_for(
            lambda rows: all(any('║' + line in row for row in rows) for line in TYPED), 'the typed lines')
        terminal.keys('Tab', 'Enter')  # Query
        pictures['results'] = terminal.wait_for(
            lambda rows: re.search(r'\d+-\d+/%d\b' % RESULT_LINES, text(rows)), 'the run to end')
        terminal.keys('Escape')  # closes the results window
        terminal.wait_for(lambda rows: 'Quorvane' in text(rows) and '/%d' % RESULT_LINES not in text(rows),
                          'the results window to close')
        terminal.keys('Escape')  # ends the program
        ended = terminal.wait_for(lambda rows: ENDED in text(rows), 'the program to end')
        code = text(ended).split(ENDED)[1].split()[0]
        with open(terminal.stderr, encoding='utf-8', errors='replace') as f:
            errors = f.read()
        if code != '1' or errors:
            fail('the program ended with %s; its standard error:\n%s' % (code, errors))
    finally:
        if terminal:
            terminal.stop()
        shutil.rmtree(workdir, ignore_errors=True)
    return pictures


def main():
    if len(sys.argv) != 4:
        fail('usage: terminal_pictures.py PROGRAM SERVICE_ADDRESS README')
    program, service_address, readme = sys.argv[1:4]
    with open(readme, encoding='utf-8') as f:
        marked_spans(f.readlines())  # before the run: a README without its markers fails at once
    # The program is Chinese: its own texts read best in a Chinese locale.
    lang = 'zh_CN.UTF-8' if has_locale('zh_CN.UTF-8') else 'C.UTF-8'
    print('terminal pictures: %s, %d x %d, LANG=%s, TERM=%s' % (program, COLS, ROWS, lang, TERM))
    pictures = capture(os.path.abspath(program), service_address, lang)
    write_readme(readme, pictures)
    print('wrote the main window and the results window into', readme)


if __name__ == '__main__':
    main()
