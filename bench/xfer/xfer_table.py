#!/usr/bin/env python3
"""Throughput of every protocol over the line simulator at 9600 baud (960 bytes
a second) with one-way delays of 0, 100 and 300 ms, all transfers side by side
in one run, and what our sender and receiver cost in CPU time and memory.

Each transfer is timed from the sender's first block (its first SOH on the
line) to the sender's end, which comes after the receiver has answered the
end of file: the start-up of the programs and the walk through the start
offers are left out, the last round trip is in.

    xfer_table.py BUILD_DIR [--size BYTES] [--delays 0,100,300] [--rows SEAlink,WXmodem]

Prints rows of "name  share@0  share@100  share@300" and then the cost lines;
bench/run prints them in its one table.
"""
import argparse
import concurrent.futures
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
GATE = os.path.join(HERE, "..", "..", "tools", "soak", "start_gate.py")
LINE_BYTES_PER_S = 960.0

# name, receiver ("ours" or a command for side A), sender ("ours" or a command
# run on a pty), the gate's start-after and dropped bytes (see start_gate.py).
ROWS = [
    ("XMODEM checksum ours->ours", "ours", "ours", "6", "57,43"),
    ("XMODEM-CRC ours->ours", "ours", "ours", "1", "57"),
    ("WXmodem ours->ours", "ours", "ours", "0", ""),
    ("SEAlink ours->ours", "ours", "ours", "0", ""),
    ("XMODEM-CRC ours->rx -c", "rx -q -c out.bin", "ours", "0", ""),
    ("lrzsz sx->rx -c", "rx -q -c out.bin", "sx -q in.bin", "0", ""),
]


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def read_timing(path):
    values = {}
    with open(path) as f:
        for line in f:
            key, value = line.split()
            values[key] = float(value)
    return values


def run_one(build, row, delay, size, work):
    name, receiver, sender, start_after, drop = row
    engine = "sealink" if name.startswith("SEAlink") else "xmodem"
    d = tempfile.mkdtemp(dir=work)
    data = random.Random(size).randbytes(size)
    with open(os.path.join(d, "in.bin"), "wb") as f:
        f.write(data)
    linesim = os.path.join(build, "tools/linesim/linesim")
    xferpeer = os.path.join(build, "tools/xferpeer/xferpeer")
    gate = [sys.executable, GATE, "--start-after", start_after, "--drop", drop or ",",
            "--status", "sender", "--timing", "timing"]
    if sender == "ours":
        gate += ["--", xferpeer, "send", engine, os.path.join(d, "in.bin"), "9600"]
    else:
        gate += ["--stdio", "--"] + sender.split()
    a = "pty" if receiver == "ours" else "exec:" + receiver
    # Stop and wait: a block's time on the line and a round trip, per block.
    limit = 1.5 * (size / 128 + 1) * (0.25 + 2 * delay / 1000) + 120
    sim = subprocess.Popen([linesim, "--baud", "9600", "--delay-ms", str(delay), "--a", a,
                            "--b", "exec:" + " ".join(gate), "--paths-file", "paths", "--report", "report",
                            "--timeout", f"{limit:.0f}"], cwd=d, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    ours_receiver = None
    if receiver == "ours":
        for _ in range(500):
            if os.path.exists(os.path.join(d, "paths")):
                break
            time.sleep(0.02)
        time.sleep(0.05)
        paths = dict(l.strip().split("=", 1) for l in open(os.path.join(d, "paths")) if "=" in l)
        with open(os.path.join(d, "receiver"), "wb") as out:
            # SEAlink receives into a directory, under the name the header announces.
            target = os.path.join(d, "out.bin")
            if engine == "sealink":
                target = os.path.join(d, "received")
                os.makedirs(target)
            p = subprocess.Popen([xferpeer, "receive", engine, target, "9600"],
                                 env=dict(os.environ, KESTREL_COM1=paths["A"]), stdout=out,
                                 stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        # The receiver's CPU time is counted from the sender's first block on.
        cpu_at_first_block = None
        while True:
            pid, wait_status, usage = os.wait4(p.pid, os.WNOHANG)
            if pid != 0:
                break
            if cpu_at_first_block is None and os.path.exists(os.path.join(d, "timing.start")):
                cpu_at_first_block = cpu_seconds(p.pid)
            time.sleep(0.01)
        p.returncode = os.waitstatus_to_exitcode(wait_status)
        cpu = usage.ru_utime + usage.ru_stime
        ours_receiver = {"transfer_cpu_s": cpu - (cpu_at_first_block or 0), "maxrss_kb": usage.ru_maxrss}
    try:
        sim.wait(timeout=limit + 30)
    except subprocess.TimeoutExpired:
        sim.kill()
        sim.wait()
    result = {"delay": delay, "row": name, "ok": False}
    try:
        if engine == "sealink":
            names = os.listdir(os.path.join(d, "received"))
            got = open(os.path.join(d, "received", names[0]), "rb").read() if len(names) == 1 else None
            expected = data
        else:
            got = open(os.path.join(d, "out.bin"), "rb").read()
            expected = data + b"\x1a" * (-len(data) % 128)
        timing = read_timing(os.path.join(d, "timing"))
    except (FileNotFoundError, ValueError):
        return result
    result["ok"] = got == expected and timing["transfer_s"] > 0
    result["share"] = size / timing["transfer_s"] / LINE_BYTES_PER_S
    if sender == "ours":
        result["sender"] = timing
    if ours_receiver:
        result["receiver"] = ours_receiver
    shutil.rmtree(d, ignore_errors=True)
    return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--size", type=int, default=32768)
    parser.add_argument("--delays", default="0,100,300")
    parser.add_argument("--rows", help="only the rows whose names start with one of these, comma-separated")
    args = parser.parse_args()
    global ROWS
    if args.rows:
        ROWS = [r for r in ROWS if any(r[0].startswith(p) for p in args.rows.split(","))]
    build = os.path.abspath(args.build)
    delays = [int(x) for x in args.delays.split(",")]
    work = tempfile.mkdtemp(prefix="kestrel-xfer-bench-")
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(ROWS) * len(delays)) as pool:
        results = list(pool.map(lambda job: run_one(build, job[0], job[1], args.size, work),
                                [(row, delay) for row in ROWS for delay in delays]))
    shutil.rmtree(work, ignore_errors=True)

    print(f"file bytes/s as a share of 960 B/s ({args.size} bytes, 9600 baud, first block to end)")
    print("  " + "one-way delay".ljust(34) + "".join(f"{d} ms".rjust(10) for d in delays))
    for row in ROWS:
        cells = []
        for d in delays:
            r = next(r for r in results if r["row"] == row[0] and r["delay"] == d)
            cells.append(f"{100 * r['share']:9.1f}%" if r["ok"] else "    failed")
        print("  " + row[0].ljust(34) + "".join(cells))
    mib = args.size / (1 << 20)
    print("CPU seconds per MiB of our process, first block to end, at 0 ms" + "sender".rjust(14)
          + "receiver".rjust(10))
    for row in ROWS:
        r = next(r for r in results if r["row"] == row[0] and r["delay"] == 0)
        cells = [f"{r[role]['transfer_cpu_s'] / mib:10.2f}" if r["ok"] and role in r else "         -"
                 for role in ("sender", "receiver")]
        if any(c.strip() != "-" for c in cells):
            print("  " + row[0].ljust(72) + "".join(cells))
    rss = [r[role]["maxrss_kb"] for r in results for role in ("sender", "receiver") if role in r]
    if rss:
        print("  peak memory of our transfer processes (max RSS)".ljust(60) + f"{max(rss) / 1024:8.1f} MiB")
    return 0 if all(r["ok"] for r in results) else 1


if __name__ == "__main__":
    sys.exit(main())
