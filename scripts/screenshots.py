#!/usr/bin/env python3
"""Drives quorvane.exe under Wine through the Win32 automation driver and
saves PNG pictures of the main window and of the results window with its
lines. Run by scripts/screenshots.sh, which sets up Xvfb and Wine.

usage: screenshots.py BUILD_DIR OUT_DIR SERVICE_ADDRESS
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), 'lib'))
from stand_in import stand_in_for  # noqa: E402

TIMEOUT_S = 60


def windows_path(path):
    return 'Z:' + os.path.abspath(path).replace('/', '\\')


def wire(data):
    out = ''
    for b in data:
        if b == 0x5C:
            out += '\\\\'
        elif 0x21 <= b <= 0x7E:
            out += chr(b)
        else:
            out += '\\x%02X' % b
    return out


def unwire(text):
    out, i = bytearray(), 0
    while i < len(text):
        if text[i] == '\\' and text[i + 1] == '\\':
            out.append(0x5C)
            i += 2
        elif text[i] == '\\':
            out.append(int(text[i + 2:i + 4], 16))
            i += 4
        else:
            out.append(ord(text[i]))
            i += 1
    return bytes(out)


class Driver:
    def __init__(self, build, workdir):
        driver = os.path.join(build, 'tests/win32_driver/qv_win32_driver.exe')
        self.proc = subprocess.Popen(
            ['wine', driver, windows_path(os.path.join(build, 'src/ui/quorvane.exe')),
             windows_path(os.path.join(build, 'tests/win32_driver/qv_win32_hook.dll'))],
            cwd=workdir, stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def request(self, line):
        self.proc.stdin.write((line + '\n').encode())
        self.proc.stdin.flush()
        first = self.proc.stdout.readline().decode().rstrip('\n')
        if not first:
            sys.exit('the driver ended at: ' + line)
        fields = first.split(' ')
        records = []
        if fields[0] == 'ok' and line.split(' ')[0] in ('windows', 'children', 'list'):
            for _ in range(int(fields[1])):
                records.append(self.proc.stdout.readline().decode().rstrip('\n').split(' '))
        return fields, records

    def ok(self, line):
        fields, _ = self.request(line)
        if fields[0] != 'ok':
            sys.exit('%s: %s' % (line, ' '.join(fields)))
        return fields

    def wait_until(self, condition):
        seen = self.ok('wait 0 0')[1]
        deadline = time.monotonic() + TIMEOUT_S
        while True:
            found = condition()
            if found:
                return found
            left = int((deadline - time.monotonic()) * 1000)
            if left <= 0:
                sys.exit('timed out')
            seen = self.ok('wait %s %d' % (seen, left))[1]

    def window(self, title):
        def find():
            for w in self.request('windows')[1]:
                if w[1] == '#32770' and unwire(w[6]) == title.encode('gbk') and w[5] == '1':
                    return w[0]
            return None
        return self.wait_until(find)

    def child(self, parent, control_id):
        for c in self.request('children ' + parent)[1]:
            if int(c[1]) == control_id:
                return c[0]
        sys.exit('no control %d' % control_id)


def bmp_to_png(bmp_path, png_path):
    """A 24-bit BMP as a PNG, with a palette when the picture has at most 256
    colours (a window's few flat colours and its text's shades), which
    makes it several times smaller than RGB."""
    with open(bmp_path, 'rb') as f:
        data = f.read()
    offset, = struct.unpack_from('<I', data, 10)
    width, height = struct.unpack_from('<ii', data, 18)
    row = (width * 3 + 3) & ~3
    rows = []
    for y in range(height - 1, -1, -1):  # BMP rows run bottom up
        line = data[offset + y * row: offset + y * row + width * 3]
        rows.append([bytes((line[x + 2], line[x + 1], line[x])) for x in range(0, width * 3, 3)])
    colours = sorted({pixel for pixels in rows for pixel in pixels})
    raw = bytearray()
    if len(colours) <= 256:
        index = {colour: i for i, colour in enumerate(colours)}
        header = struct.pack('>IIBBBBB', width, height, 8, 3, 0, 0, 0)
        palette = b''.join(colours)
        for pixels in rows:
            raw.append(0)
            raw += bytes(index[pixel] for pixel in pixels)
    else:
        header = struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0)
        palette = None
        for pixels in rows:
            raw.append(0)
            raw += b''.join(pixels)
    chunk = lambda kind, body: (struct.pack('>I', len(body)) + kind + body
                                + struct.pack('>I', zlib.crc32(kind + body) & 0xFFFFFFFF))
    with open(png_path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + (chunk(b'PLTE', palette) if palette else b'')
                + chunk(b'IDAT', zlib.compress(bytes(raw), 9)) + chunk(b'IEND', b''))


def shoot(driver, hwnd, out_dir, name):
    bmp = os.path.join(out_dir, name + '.bmp')
    driver.ok('idle %s 10000' % hwnd)
    driver.ok('shot %s %s' % (hwnd, wire(windows_path(bmp).encode())))
    bmp_to_png(bmp, os.path.join(out_dir, name + '.png'))
    os.remove(bmp)
    print('wrote', os.path.join(out_dir, name + '.png'))


def main():
    build, out_dir, service_address = sys.argv[1:4]
    build, out_dir = os.path.abspath(build), os.path.abspath(out_dir)
    os.makedirs(out_dir, exist_ok=True)
    workdir = tempfile.mkdtemp(prefix='qv-shots-')
    driver = None
    try:
        service = stand_in_for(workdir)
        driver = Driver(build, workdir)
        take_pictures(driver, out_dir, service_address, service.port)
    finally:
        # However it ended, nothing of the run stays behind: the program and
        # its driver end with the driver's input, and the work folder goes.
        if driver and driver.proc.poll() is None:
            driver.proc.stdin.close()
            try:
                driver.proc.wait(timeout=TIMEOUT_S)
            except subprocess.TimeoutExpired:
                driver.proc.kill()
                driver.proc.wait()
        shutil.rmtree(workdir, ignore_errors=True)


def take_pictures(driver, out_dir, service_address, port):
    driver.ok('hello')
    driver.ok('route %s 80 127.0.0.1 %d' % (service_address, port))
    main_window = driver.window('Quorvane')
    driver.ok('settext %s %s' % (driver.child(main_window, 1002),
                                 wire(b'1.2.3.4\r\n1.2.3.7\r\n10.0.0.1\r\n192.0.2.*')))
    shoot(driver, main_window, out_dir, 'main_window')
    driver.ok('click ' + driver.child(main_window, 1001))
    results = driver.window('检查结果')
    result_list = driver.child(results, 1003)
    driver.wait_until(lambda: len(driver.request('list ' + result_list)[1]) >= 259)
    shoot(driver, results, out_dir, 'results_window')
    driver.ok('click ' + driver.child(results, 2))
    driver.wait_until(lambda: [w for w in driver.request('windows')[1] if w[0] == main_window and w[4] == '1'])
    driver.ok('key %s ESCAPE' % main_window)
    code = driver.proc.wait(timeout=TIMEOUT_S)
    if code != 1:
        sys.exit('the program ended with %d' % code)


if __name__ == '__main__':
    main()
