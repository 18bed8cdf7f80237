#!/usr/bin/env python3
"""The scans of a load run, split by whether a product reload was running.

  reload_split.py watch PID FILE
      Until stopped (SIGTERM/SIGINT), looks every 20 ms for the console PID's
      reload thread ("QProduto reload", alive from the reload's start to its
      rows' hand-over) and writes to FILE a line "START_NS END_NS" for each
      one seen, in ns of CLOCK_MONOTONIC, the clock of termsim's --stamps.

  reload_split.py split STAMPS WINDOWS [AFTER_MS]
      Reads termsim's --stamps file (SOCKET NUMBER SENT_NS REPLIED_NS) and
      the windows written by watch, and prints one JSON object: for the
      scans sent while a reload ran or up to AFTER_MS (default 100) after
      its thread ended (the swap of the rows on the GUI thread), and for
      the others, their count, p50, p99 and max round trip in ms; and the
      reloads' durations in ms.
"""
import json
import os
import signal
import sys
import time

THREAD_NAME = "QProduto reload"


class ThreadWatch:
    """Whether the process's reload thread is alive; reads the name of each
    thread once (a thread id is not reused while the thread lives)."""

    def __init__(self, pid):
        self.task_dir = f"/proc/{pid}/task"
        self.names = {}

    def reload_alive(self):
        try:
            tasks = os.listdir(self.task_dir)
        except FileNotFoundError:
            return None
        names = {}
        for tid in tasks:
            name = self.names.get(tid)
            if name is None:
                try:
                    with open(os.path.join(self.task_dir, tid, "comm")) as comm:
                        name = comm.read().strip()
                except OSError:
                    continue
            names[tid] = name
        self.names = names
        return THREAD_NAME in names.values()


def watch(pid, out_path):
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    signal.signal(signal.SIGINT, lambda *_: stop.append(1))
    threads = ThreadWatch(pid)
    started = None
    with open(out_path, "w") as out:
        while not stop:
            now = time.monotonic_ns()
            alive = threads.reload_alive()
            if alive is None:
                break
            if alive and started is None:
                started = now
            elif not alive and started is not None:
                out.write(f"{started} {now}\n")
                out.flush()
                started = None
            time.sleep(0.02)
        if started is not None:
            out.write(f"{started} {time.monotonic_ns()}\n")


def percentile(sorted_values, fraction):
    if not sorted_values:
        return None
    index = min(len(sorted_values) - 1, max(0, int(round(fraction * len(sorted_values) + 0.5)) - 1))
    return sorted_values[index]


def summary(values):
    values.sort()
    def ms(v):
        return None if v is None else round(v / 1e6, 3)
    return {
        "scans": len(values),
        "p50_ms": ms(percentile(values, 0.50)),
        "p99_ms": ms(percentile(values, 0.99)),
        "max_ms": ms(values[-1] if values else None),
    }


def split(stamps_path, windows_path, after_ms):
    windows = []
    with open(windows_path) as f:
        for line in f:
            start, end = (int(x) for x in line.split())
            windows.append((start, end + int(after_ms * 1e6)))
    during, outside = [], []
    with open(stamps_path) as f:
        for line in f:
            _, _, sent, replied = (int(x) for x in line.split())
            trip = replied - sent
            if any(start <= sent <= end for start, end in windows):
                during.append(trip)
            else:
                outside.append(trip)
    reloads = [round((end - start) / 1e6 - after_ms) for start, end in windows]
    print(json.dumps({"reloads_ms": reloads, "after_ms": after_ms,
                      "during": summary(during), "outside": summary(outside)}))


def main(argv):
    if len(argv) >= 4 and argv[1] == "watch":
        watch(int(argv[2]), argv[3])
    elif len(argv) in (4, 5) and argv[1] == "split":
        split(argv[2], argv[3], float(argv[4]) if len(argv) == 5 else 100.0)
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
