#!/usr/bin/env python3
"""Runs a program whose memory can never be both writable and executable.

    no_write_execute.py PROGRAM [ARGUMENT...]
    python3 -c "$(cat no_write_execute.py)" PROGRAM [ARGUMENT...]

The kernel's PR_SET_MDWE (Linux 6.3 and later; kept across exec) refuses
what systemd's MemoryDenyWriteExecute=yes refuses: a mapping made writable
and executable, or a writable one made executable later. On an older
kernel it says so on standard error and runs the program without it.
"""
import ctypes
import os
import sys

PR_SET_MDWE = 65
PR_MDWE_REFUSE_EXEC_GAIN = 1


def main():
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_MDWE, PR_MDWE_REFUSE_EXEC_GAIN, 0, 0, 0) != 0:
        error = ctypes.get_errno()
        print(f"no_write_execute: NOT APPLIED: prctl(PR_SET_MDWE) failed: {os.strerror(error)}"
              " (a kernel before 6.3); the program runs with writable executable memory allowed",
              file=sys.stderr)
    os.execv(sys.argv[1], sys.argv[1:])


if __name__ == "__main__":
    main()
