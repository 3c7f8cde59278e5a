#!/usr/bin/env python3
"""Puts our XMODEM sender on a pty of its own behind a line simulator's pipes,
and holds back the receiver's offers of the protocols the run is not about.

Our receiver offers WXmodem three times, then CRC three times, then checksum,
and our sender takes the first offer it sees; so to run CRC or checksum between
our own sender and receiver, the offers before the wanted one must not reach the
sender. The gate drops the bytes named by --drop that come from the receiver
until the sender's first block starts (its first SOH), and starts the sender
only after --start-after bytes have come from the receiver, so that the sender's
wait for a start (20 s) covers the receiver's walk through the earlier offers.
With --answer XX the gate answers each offer it drops with the byte XX (hex)
instead: the receiver takes an answer that is no block start as noise and makes
its next offer once the line is quiet, so that its walk to the wanted offer
takes a fraction of a second instead of its full waits (12 s to CRC, 48 s to
checksum). The sender may then start at once.

    start_gate.py [--start-after N] [--drop 57,43] [--answer 3f] --status FILE
                  [--timing FILE] [--marker 01] [--stdio | --pipes] -- COMMAND...

stdin and stdout are the line. COMMAND runs with KESTREL_COM1 set to the pty's
slave and its output in FILE; with --stdio (for sx) its stdin and stdout are the
slave and its stderr goes to FILE; with --pipes its stdin and stdout are pipes
instead (lrzsz's sz and sb, which lose bytes on a pty). --start-after 0 starts it at once. --timing
writes, for the benchmark, the seconds from the first SOH to COMMAND's end,
COMMAND's CPU seconds in all and from the first SOH on, its own peak memory
(VmHWM, sampled while it runs: the peak rusage gives counts the forked
Python's pages as well), and when it started and ended (time.monotonic,
which all processes of the machine share); FILE.start appears at the first
SOH. --marker names other byte strings (in hex, several separated by commas)
that mark the first block instead of SOH: a ZMODEM sender's first ZDATA
header, a YMODEM sender's first 1K block. End of stdin (the line simulator hung up or ended)
closes the pty's master, which the sender sees as a loss of carrier. The exit
status is COMMAND's, or 128 plus the signal that ended it.
"""
import argparse
import os
import pty
import select
import subprocess
import sys
import time
import tty

SOH = 0x01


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
    """The larger of known and the process's VmHWM so far (0 once it has exited)."""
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
    parser.add_argument("--start-after", type=int, default=1)
    parser.add_argument("--drop", default="")
    parser.add_argument("--status", required=True)
    parser.add_argument("--timing")
    parser.add_argument("--stdio", action="store_true")
    parser.add_argument("--pipes", action="store_true")
    parser.add_argument("--marker", default="01")
    parser.add_argument("--answer", help="the byte (hex) that answers each dropped offer")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    dropped = {int(b, 16) for b in args.drop.split(",") if b}
    answer = bytes.fromhex(args.answer) if args.answer else b""
    markers = [bytes.fromhex(m) for m in args.marker.split(",") if m]
    longest = max(len(m) for m in markers)
    tail = b""  # the sender's last bytes, for a marker split across reads

    master, slave = pty.openpty()
    # Raw at once: bytes that wait for the sender must not be echoed back onto the line.
    tty.setraw(slave)
    slave_path = os.ttyname(slave)
    # The sender's side: the pty's master, or with --pipes two pipes.
    reader = writer = master
    if args.pipes:
        child_in, writer = os.pipe()
        reader, child_out = os.pipe()
    child = None
    first_block_at = None
    cpu_at_first_block = 0.0
    status = open(args.status, "wb")
    heard = 0
    sender_started_blocks = False
    line_open = True

    started_at = None
    peak = 0

    def start_sender():
        nonlocal started_at
        started_at = time.monotonic()
        env = dict(os.environ, KESTREL_COM1=slave_path)
        if args.pipes:
            started = subprocess.Popen(command, env=env, stdin=child_in, stdout=child_out, stderr=status)
            os.close(child_in)
            os.close(child_out)
            return started
        if args.stdio:
            return subprocess.Popen(command, env=env, stdin=slave, stdout=slave, stderr=status)
        return subprocess.Popen(command, env=env, stdout=status, stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL)

    ended = None  # (wait status, resource usage, when)
    if args.start_after == 0:
        child = start_sender()
    while True:
        if child is not None:
            peak = peak_kb(child.pid, peak)
            pid, wait_status, usage = os.wait4(child.pid, os.WNOHANG)
            if pid != 0:
                ended = (wait_status, usage, time.monotonic())
                break
        watched = [reader] if reader is not None else []
        if line_open:
            watched.append(0)
        ready, _, _ = select.select(watched, [], [], 0.01)
        if 0 in ready:
            data = os.read(0, 4096)
            if not data:
                # The line is gone: hang up the sender's pty.
                line_open = False
                if reader is not None:
                    os.close(reader)
                    if writer != reader:
                        os.close(writer)
                    reader = writer = None
                if child is None:
                    break
                continue
            if child is None:
                heard += len(data)
                if answer and line_open:
                    try:
                        os.write(1, answer * sum(b in dropped for b in data))
                    except BrokenPipeError:
                        line_open = False
                if heard >= args.start_after:
                    child = start_sender()
                continue
            if not sender_started_blocks:
                kept = bytes(b for b in data if b not in dropped)
                if answer and line_open and len(kept) < len(data):
                    try:
                        os.write(1, answer * (len(data) - len(kept)))
                    except BrokenPipeError:
                        line_open = False
                data = kept
            if data and writer is not None:
                try:
                    os.write(writer, data)
                except BrokenPipeError:
                    pass
        if reader is not None and reader in ready:
            try:
                data = os.read(reader, 4096)
            except OSError:
                data = b""
            if data:
                seen = tail + data
                tail = seen[-(longest - 1):] if longest > 1 else b""
                if not sender_started_blocks and any(m in seen for m in markers):
                    sender_started_blocks = True
                    if first_block_at is None:
                        first_block_at = time.monotonic()
                        cpu_at_first_block = cpu_seconds(child.pid)
                        if args.timing:
                            open(args.timing + ".start", "w").close()
                if line_open:
                    try:
                        os.write(1, data)
                    except BrokenPipeError:
                        line_open = False

    if child is None:
        sys.exit(1)
    if ended is None:
        _, wait_status, usage = os.wait4(child.pid, 0)
        ended = (wait_status, usage, time.monotonic())
    wait_status, usage, end_at = ended
    rc = os.waitstatus_to_exitcode(wait_status)
    if args.timing:
        with open(args.timing, "w") as f:
            seconds = end_at - first_block_at if first_block_at is not None else -1
            cpu = usage.ru_utime + usage.ru_stime
            f.write(f"transfer_s {seconds:.3f}\ncpu_s {cpu:.4f}\ntransfer_cpu_s {cpu - cpu_at_first_block:.4f}\n"
                    f"maxrss_kb {usage.ru_maxrss}\nvmhwm_kb {peak}\nstarted_s {started_at:.4f}\n"
                    f"ended_s {end_at:.4f}\n")
    if reader is not None:
        # Whatever the sender wrote last still goes out.
        while True:
            ready, _, _ = select.select([reader], [], [], 0.2)
            if not ready:
                break
            try:
                data = os.read(reader, 4096)
            except OSError:
                break
            if not data or not line_open:
                break
            try:
                os.write(1, data)
            except BrokenPipeError:
                break
    rc = rc if rc >= 0 else 128 - rc
    status.write(f"xferpeer-exit: {rc}\n".encode())
    status.close()
    sys.exit(rc)


if __name__ == "__main__":
    main()
