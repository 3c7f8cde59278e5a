#!/usr/bin/env python3
"""ZMODEM and YMODEM batches over the line simulator, byte-exact: our engines
in xferpeer against lrzsz's sz, rz, sb and rb (on the simulator's pipes, as
lrzsz must be run: never on a pty), or against each other.

A batch of three files goes across in one run: an empty one, one that holds
every byte value and runs of what ZMODEM and networks reserve (ZDLE, XON,
XOFF, DLE, CR, "@" followed by CR, 0x7F, 0xFF, with and without bit 7), and
a seeded random one of the size given. Each must arrive under its name with
its exact length and contents, with both sides reporting success; the file
times must come across to the second (ZMODEM and YMODEM carry seconds).

  batch_interop.py LINESIM XFERPEER RUN BAUD SIZE [DELAY_MS]

RUN is one of
  zmodem-to-rz  zmodem-to-rz-e  zmodem-escaped-to-rz  zmodem-from-sz  zmodem-from-sz-e
  zmodem-from-sz-8k  zmodem-ours  zmodem-ours-escaped  ymodem-to-rb  ymodem-from-sb  ymodem-ours
"""
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

STAMP = 1623760497  # 2021-06-15 12:34:57 UTC


def line_bytes():
    data = bytearray(range(256))
    for b in (0x18, 0x11, 0x13, 0x10, 0x0D, 0x40, 0x91, 0x93, 0x90, 0x8D, 0xC0, 0x7F, 0xFF, 0x98):
        data += bytes([b]) * 64
    data += b"@\r" * 64 + b"\xc0\r" * 32 + b"@\x8d" * 32 + b"\x18\x18X\x18B00" * 16 + b"**\x18B00000000000000\r\x8a\x11"
    return bytes(data)


def wait_for(path, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if os.path.exists(path):
            return True
        time.sleep(0.05)
    return False


# run: (protocol, who sends, who receives, extra options of ours, lrzsz command)
RUNS = {
    "zmodem-to-rz": ("zmodem", "ours", "rz -q", [], ""),
    "zmodem-to-rz-e": ("zmodem", "ours", "rz -q -e", [], ""),
    "zmodem-escaped-to-rz": ("zmodem", "ours", "rz -q", ["--escape-controls"], ""),
    "zmodem-from-sz": ("zmodem", "sz -q", "ours", [], ""),
    "zmodem-from-sz-e": ("zmodem", "sz -q -e", "ours", [], ""),
    "zmodem-from-sz-8k": ("zmodem", "sz -q -8", "ours", [], ""),
    "zmodem-ours": ("zmodem", "ours", "ours", [], ""),
    "zmodem-ours-escaped": ("zmodem", "ours", "ours", ["--escape-controls"], ""),
    "ymodem-to-rb": ("ymodem", "ours", "rb -q", [], ""),
    "ymodem-from-sb": ("ymodem", "sb -q", "ours", [], ""),
    "ymodem-ours": ("ymodem", "ours", "ours", [], ""),
}


def main():
    linesim, xferpeer = (os.path.realpath(a) for a in sys.argv[1:3])
    run, baud, size = sys.argv[3], sys.argv[4], int(sys.argv[5])
    delay = sys.argv[6] if len(sys.argv) > 6 else "0"
    protocol, sender, receiver, options, _ = RUNS[run]
    if (sender != "ours" or receiver != "ours") and not shutil.which("sz"):
        print("lrzsz (sz, rz, sb, rb) is not installed; ./check installs it")
        return 77
    with tempfile.TemporaryDirectory() as work:
        os.chdir(work)
        for d in ("send", "received"):
            os.mkdir(d)
        import random
        files = {"empty.dat": b"", "line.bin": line_bytes(), "big.bin": random.Random(size).randbytes(size)}
        for index, (name, data) in enumerate(files.items()):
            with open(os.path.join("send", name), "wb") as f:
                f.write(data)
            os.utime(os.path.join("send", name), (STAMP + index * 86401, STAMP + index * 86401))
        names = list(files)
        send_paths = [os.path.join(work, "send", n) for n in names]

        # Side A is always a pty for one of ours; side B is lrzsz on pipes or
        # a second pty.
        if sender == "ours" and receiver == "ours":
            side_b = "pty"
        elif sender == "ours":
            side_b = f"exec:cd {shlex.quote(os.path.join(work, 'received'))} && exec {receiver} 2>>{work}/far.log"
        else:
            side_b = (f"exec:cd {shlex.quote(os.path.join(work, 'send'))} && exec {sender} {' '.join(names)}"
                      f" 2>>{work}/far.log")
        # Time enough for the batch at the line's rate twice over, and the starts.
        limit = 2 * (size + 20000) * 10 / int(baud) + 120
        sim = subprocess.Popen([linesim, "--baud", baud, "--delay-ms", delay, "--a", "pty", "--b", side_b,
                                "--paths-file", "paths", "--report", "report", "--timeout", f"{limit:.0f}"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        ours = []
        try:
            if not wait_for("paths", 10):
                print("FAIL: the line simulator gave no ptys")
                return 1
            time.sleep(0.05)
            paths = dict(l.strip().split("=", 1) for l in open("paths") if "=" in l)
            if receiver == "ours":
                ours.append(("receiver", subprocess.Popen(
                    [xferpeer] + options + ["receive", protocol, os.path.join(work, "received"), baud],
                    env=dict(os.environ, KESTREL_COM1=paths["A"]), stdout=subprocess.PIPE,
                    stderr=subprocess.STDOUT, text=True)))
            if sender == "ours":
                device = paths["B"] if receiver == "ours" else paths["A"]
                ours.append(("sender", subprocess.Popen(
                    [xferpeer] + options + ["send", protocol] + send_paths + [baud],
                    env=dict(os.environ, KESTREL_COM1=device), stdout=subprocess.PIPE,
                    stderr=subprocess.STDOUT, text=True)))
            statuses = {}
            for role, p in ours:
                out, _ = p.communicate(timeout=limit + 30)
                statuses[role] = p.returncode
                print(f"== our {role} (exit {p.returncode})\n{out}")
            sim_rc = sim.wait(timeout=limit + 60)
        finally:
            for _, p in ours:
                if p.poll() is None:
                    p.kill()
            if sim.poll() is None:
                sim.terminate()
                sim.wait()
        print(open("report").read() if os.path.exists("report") else "no report")
        if os.path.exists("far.log"):
            print("== far end\n" + open("far.log", errors="replace").read())

        failures = [f"our {role} exited {rc}" for role, rc in statuses.items() if rc != 0]
        if sim_rc != 0:
            failures.append(f"the line simulator exited {sim_rc} (a far end failed or the run timed out)")
        got_names = sorted(os.listdir("received"))
        if got_names != sorted(names):
            failures.append(f"received {got_names}, expected {sorted(names)}")
        for index, (name, data) in enumerate(files.items()):
            path = os.path.join("received", name)
            if not os.path.exists(path):
                continue
            got = open(path, "rb").read()
            if got != data:
                at = next((i for i, (a, b) in enumerate(zip(got, data)) if a != b), min(len(got), len(data)))
                failures.append(f"{name}: {len(got)} bytes, {len(data)} expected, first difference at {at}")
            mtime = int(os.stat(path).st_mtime)
            want = STAMP + index * 86401
            # Our receiver keeps MS-DOS times (two-second steps).
            if abs(mtime - want) > 1:
                failures.append(f"{name}: modified at {mtime}, {want} expected")
        for failure in failures:
            print("FAIL:", failure)
        if failures:
            return 1
        print(f"OK: {run} at {baud} baud, {len(files)} files byte-exact")
        return 0


if __name__ == "__main__":
    sys.exit(main())
