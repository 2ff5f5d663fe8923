#!/usr/bin/env python3
"""Runs a stand-in blacklist service on the loopback, to try the program
without reaching the real service: addresses ending in an odd number are
listed, the rest not. With --database DIR it first writes a small qqwry.dat
into DIR (1.2.3.x, 10.0.x.x and 192.0.2.x are located) unless one is there.

usage: stand_in.py [--port PORT] [--database DIR]
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), 'lib'))
from stand_in import StandInService, write_database  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--port', type=int, default=0, help='loopback port (default: a free one)')
    parser.add_argument('--database', metavar='DIR', help='write a small qqwry.dat here if none is there')
    args = parser.parse_args()
    if args.database:
        path = os.path.join(args.database, 'qqwry.dat')
        if os.path.exists(path):
            print('keeping the qqwry.dat already in %s' % os.path.abspath(args.database))
        else:
            write_database(path)
            print('wrote a small qqwry.dat into %s' % os.path.abspath(args.database))
    service = StandInService(args.port)
    service.start()
    print('stand-in service on 127.0.0.1:%d; start the program with' % service.port)
    print('    QV_ROUTES=127.0.0.1:80=127.0.0.1:%d' % service.port, flush=True)
    try:
        service.join()
    except KeyboardInterrupt:
        pass


if __name__ == '__main__':
    main()
