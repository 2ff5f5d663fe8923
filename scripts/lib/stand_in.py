"""A stand-in for the outside world, for trying the program and for pictures
of it: a small location database and a blacklist service on the loopback."""
import os
import socket
import struct
import threading
import time


DEFAULT_RANGES = [((1, 2, 3, 0), (1, 2, 3, 255), '中国', '北京'),
                  ((10, 0, 0, 0), (10, 0, 255, 255), '局域网', '对方和您在同一内部网'),
                  ((192, 0, 2, 0), (192, 0, 2, 255), '美国', '加州')]


def write_database(path, ranges=DEFAULT_RANGES):
    """A small location database: each range's record holds its end address,
    the country and the area text in place. ranges: (start, end, country,
    area) in ascending order, addresses as four parts."""
    ip = lambda p: (p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3]
    records, offsets = bytearray(), []
    for start, end, country, area in ranges:
        offsets.append(8 + len(records))
        records += struct.pack('<I', ip(end)) + country.encode('gbk') + b'\0' + area.encode('gbk') + b'\0'
    first = 8 + len(records)
    index = bytearray()
    for (start, _, _, _), offset in zip(ranges, offsets):
        index += struct.pack('<I', ip(start)) + struct.pack('<I', offset)[:3]
    last = first + 7 * (len(ranges) - 1)
    with open(path, 'wb') as f:
        f.write(struct.pack('<II', first, last) + records + index)


class StandInService(threading.Thread):
    """Answers every request on a loopback port (a free one unless given):
    addresses ending in an odd number are on the blacklist. A delay (in
    seconds) holds each reply back, as a distant service's would be."""

    def __init__(self, port=0, delay=0.0):
        super().__init__(daemon=True)
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(('127.0.0.1', port))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.served = 0  # requests answered so far
        self.delay = delay

    def run(self):
        while True:
            conn, _ = self.listener.accept()
            with conn:
                request = b''
                while len(request) < 1024:
                    piece = conn.recv(1024 - len(request))
                    if not piece:
                        break
                    request += piece
                address = request.split(b'/api?ip=')[-1].split(b'\n')[0]
                listed = address[-1:] in b'13579'
                if self.delay:
                    time.sleep(self.delay)
                conn.sendall(b'<response success="true">\n\t<type>ip</type>\n\t<appears>'
                             + (b'yes' if listed else b'no') + b'</appears>\n</response>\n')
                self.served += 1


def stand_in_for(workdir):
    """The stand-in a picture's run needs: the small database in workdir, and
    a service started on a free loopback port, which is returned."""
    write_database(os.path.join(workdir, 'qqwry.dat'))
    service = StandInService()
    service.start()
    return service
