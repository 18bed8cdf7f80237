#!/usr/bin/env python3
"""Stands in for the service manager's end of the notify protocol.

    notify_socket.py SOCKET LOG SECONDS

Binds SOCKET, a datagram socket any local account may send to, and appends
every line of every message received (READY=1, STATUS=..., WATCHDOG=1,
STOPPING=1) to LOG as it comes. Ends after SECONDS, or at SIGTERM.
"""
import os
import signal
import socket
import sys
import time


def main():
    path, log, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    sock.bind(path)
    os.chmod(path, 0o666)
    end = time.monotonic() + seconds
    with open(log, "a", encoding="utf-8") as out:
        while True:
            left = end - time.monotonic()
            if left <= 0:
                break
            sock.settimeout(left)
            try:
                data = sock.recv(65536)
            except socket.timeout:
                break
            for line in data.decode("utf-8", "replace").splitlines():
                out.write(line + "\n")
            out.flush()


if __name__ == "__main__":
    main()
