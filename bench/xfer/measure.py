#!/usr/bin/env python3
"""Runs a command with this process's standard input and output and writes
what it cost: its CPU seconds in all and from a moment on (when a file
appears), its own peak memory and when it started and ended.

    measure.py --out FILE [--from-file FILE] -- COMMAND...

For a program that the line simulator runs on its pipes (lrzsz's rx), where
the benchmark cannot reach the process otherwise. The peak memory is VmHWM,
sampled while the command runs: the peak that wait4() reports also counts the
pages of the Python process that forked it. The times are time.monotonic(),
which every process of the machine shares. The exit status is the command's.
"""
import argparse
import os
import subprocess
import sys
import time


def cpu_seconds(pid):
    """User and system time of a running process so far, from the scheduler's
    count in nanoseconds (the clock ticks of /proc/PID/stat are 10 ms, as much
    as a sender spends on a whole file)."""
    try:
        with open(f"/proc/{pid}/schedstat") as f:
            return int(f.read().split()[0]) / 1e9
    except (OSError, IndexError, ValueError):
        return 0.0


def peak_kb(pid, known):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return max(known, int(line.split()[1]))
    except (OSError, ValueError, IndexError):
        pass
    return known


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--from-file")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    started = time.monotonic()
    child = subprocess.Popen(command)
    peak = 0
    cpu_at_mark = None
    while True:
        peak = peak_kb(child.pid, peak)
        if cpu_at_mark is None and args.from_file and os.path.exists(args.from_file):
            cpu_at_mark = cpu_seconds(child.pid)
        pid, wait_status, usage = os.wait4(child.pid, os.WNOHANG)
        if pid != 0:
            break
        time.sleep(0.005)
    ended = time.monotonic()
    cpu = usage.ru_utime + usage.ru_stime
    with open(args.out, "w") as f:
        f.write(f"cpu_s {cpu:.4f}\ntransfer_cpu_s {cpu - (cpu_at_mark or 0):.4f}\nvmhwm_kb {peak}\n"
                f"started_s {started:.4f}\nended_s {ended:.4f}\n")
    rc = os.waitstatus_to_exitcode(wait_status)
    sys.exit(rc if rc >= 0 else 128 - rc)


if __name__ == "__main__":
    main()
