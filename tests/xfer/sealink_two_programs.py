#!/usr/bin/env python3
"""Our SEAlink sender to our receiver, two xferpeers over the line simulator.

A batch of files of the given sizes (seeded random binary, each with a fixed
modification time) goes across in one run. On a clean line
every file must arrive under its name with its exact length and contents and
the sender's time to the even second below it (MS-DOS keeps two-second
steps). With faults on the line each file must either arrive so or not at
all: never a corrupt or short file kept, never a temporary "MR" file left.

  sealink_two_programs.py LINESIM XFERPEER BAUD DELAY_MS CORRUPT_RATE SEED SIZE,SIZE,...
"""
import os
import random
import subprocess
import sys
import tempfile
import time

# 2021-06-15 12:34:57 UTC and on from there, a day and a second apart, so
# that each file's time is its own and odd and even seconds both occur.
BASE_TIME = 1623760497


def wait_for(path, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if os.path.exists(path):
            return True
        time.sleep(0.05)
    return False


def main():
    linesim, xferpeer = (os.path.realpath(a) for a in sys.argv[1:3])
    baud, delay, corrupt, seed = sys.argv[3], sys.argv[4], sys.argv[5], int(sys.argv[6])
    sizes = [int(s) for s in sys.argv[7].split(",")]
    faulty = corrupt not in ("0", "0.0")
    with tempfile.TemporaryDirectory() as work:
        os.chdir(work)
        os.mkdir("in")
        os.mkdir("out")
        rng = random.Random(seed)
        names = []
        for index, size in enumerate(sizes):
            name = f"file{index}.bin"  # an 8.3 name goes across unchanged
            path = os.path.join("in", name)
            with open(path, "wb") as f:
                f.write(rng.randbytes(size))
            stamp = BASE_TIME + index * 86401
            os.utime(path, (stamp, stamp))
            names.append(name)

        sim = subprocess.Popen(
            [linesim, "--baud", baud, "--delay-ms", delay, "--seed", str(seed), "--corrupt", corrupt,
             "--a", "pty", "--b", "pty", "--paths-file", "paths", "--report", "report",
             "--timeout", "1500"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            if not wait_for("paths", 10):
                print("FAIL: the line simulator gave no ptys")
                return 1
            ends = dict(line.strip().split("=", 1) for line in open("paths") if "=" in line)
            with open("receiver", "w") as rlog, open("sender", "w") as slog:
                receiver = subprocess.Popen(
                    [xferpeer, "receive", "sealink", "out", baud],
                    env=dict(os.environ, KESTREL_COM1=ends["A"]), stdout=rlog, stderr=subprocess.STDOUT)
                sender = subprocess.Popen(
                    [xferpeer, "send", "sealink"] + [os.path.join("in", n) for n in names] + [baud],
                    env=dict(os.environ, KESTREL_COM1=ends["B"]), stdout=slog, stderr=subprocess.STDOUT)
                send_rc = sender.wait(timeout=1400)
                recv_rc = receiver.wait(timeout=100)
            # Both ptys closed: the simulator writes its report and ends.
            sim.wait(timeout=30)
        finally:
            if sim.poll() is None:
                sim.kill()
                sim.wait()
        print(f"== receiver (exit {recv_rc})")
        print(open("receiver").read())
        print(f"== sender (exit {send_rc})")
        print(open("sender").read())
        if os.path.exists("report"):
            print(open("report").read())

        failures = []
        kept = sorted(os.listdir("out"))
        for leftover in (k for k in kept if k.upper().startswith("MR")):
            failures.append(f"temporary file {leftover} left behind")
        for name in kept:
            if name not in names and not name.upper().startswith("MR"):
                failures.append(f"unexpected file {name}")
        arrived = 0
        for name in names:
            got_path = os.path.join("out", name)
            if not os.path.exists(got_path):
                if not faulty:
                    failures.append(f"{name} did not arrive")
                continue
            arrived += 1
            sent = open(os.path.join("in", name), "rb").read()
            got = open(got_path, "rb").read()
            if got != sent:
                failures.append(f"{name}: {len(got)} bytes kept, {len(sent)} sent, contents differ")
            sent_time = int(os.stat(os.path.join("in", name)).st_mtime)
            got_time = int(os.stat(got_path).st_mtime)
            if got_time != sent_time - sent_time % 2:
                failures.append(f"{name}: time {got_time}, expected {sent_time - sent_time % 2}")
        # A receiver that saw the batch's end has every file.
        if recv_rc == 0 and arrived != len(names):
            failures.append(f"the receiver ended the batch well with {arrived} of {len(names)} files")
        if not faulty and (recv_rc != 0 or send_rc != 0):
            failures.append(f"a clean line ended with sender {send_rc}, receiver {recv_rc}")
        for failure in failures:
            print("FAIL:", failure)
        if failures:
            return 1
        print(f"OK: {arrived} of {len(names)} files arrived identical, nothing corrupt kept")
        return 0


if __name__ == "__main__":
    sys.exit(main())
