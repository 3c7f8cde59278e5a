#!/usr/bin/env python3
"""Throughput of ZMODEM and YMODEM over the line simulator at 9600 and 57600
baud with one-way delays of 0, 100 and 300 ms, our engines beside lrzsz's sz
to rz (and sb to rb) on the same line in the same run, all side by side.

Each transfer is timed from the sender's first data (its first ZDATA header;
for YMODEM its first 1K block) to the sender's end, which comes after the
receiver has confirmed the end of the file: the programs' start-up and the
handshake before the data are left out, the last round trip is in. lrzsz runs
on pipes (start_gate.py --pipes), as it must.

For ZMODEM the table also shows the ceiling the protocol sets for the data
sent: file bytes over wire bytes when every byte that must be escaped is
(ZDLE, DLE, XON and XOFF with and without bit 7: 7 of 256 values, 2.7% of
random data, and CR after @) and every 1 KiB subpacket carries its frame end
and CRC-32. Two kinds of file go: random bytes, and text (words and CR LF),
of which almost nothing is escaped.

Each cell is the median of --repeat runs, made one after another (every cell
of a run side by side), so that one run slowed by a busy machine does not
decide it.

    batch_table.py BUILD_DIR [--sizes 9600:65536,57600:393216] [--delays 0,100,300]
                   [--data random,text] [--repeat 1]

YMODEM, stop and wait, runs at 0 ms only.
"""
import argparse
import concurrent.futures
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from xfer_table import cpu_seconds, read_values as read_timing  # noqa: E402

GATE = os.path.join(HERE, "..", "..", "tools", "soak", "start_gate.py")
ZDATA = "2a18430a,2a18410a,2a1843184a,2a1841184a"  # ZPAD ZDLE 'C'/'A' ZDATA, escaped or not
STX = "02"
RECEIVE = "cd received && exec "

# name, engine, receiver ("ours" or a command for side A), sender ("ours" or a
# command on the gate's pipes), the first block's marker, delays it runs at.
ROWS = [
    ("ZMODEM ours->ours", "zmodem", "ours", "ours", ZDATA, None),
    ("ZMODEM ours->rz", "zmodem", RECEIVE + "rz -q", "ours", ZDATA, None),
    ("ZMODEM sz->ours", "zmodem", "ours", "sz -q in.bin", ZDATA, None),
    ("lrzsz sz->rz", "zmodem", RECEIVE + "rz -q", "sz -q in.bin", ZDATA, None),
    ("YMODEM 1K ours->ours", "ymodem", "ours", "ours", STX, [0]),
    ("lrzsz sb->rb", "ymodem", RECEIVE + "rb -q", "sb -q in.bin", STX, [0]),
]


WORDS = ("the line carries a file from one end to the other while both sides keep "
         "count of every byte and block sent received and acknowledged on time").split()


def file_data(kind, size):
    rng = random.Random(size)
    if kind == "random":
        return rng.randbytes(size)
    # Text: lines of words ending in CR LF.
    out = bytearray()
    while len(out) < size:
        line = " ".join(rng.choice(WORDS) for _ in range(rng.randint(4, 12)))
        out += line.encode() + b"\r\n"
    return bytes(out[:size])


def zmodem_ceiling(data):
    escaped = sum(1 for i, b in enumerate(data) if b == 0x18 or (b & 0x7F) in (0x10, 0x11, 0x13)
                  or ((b & 0x7F) == 0x0D and i > 0 and (data[i - 1] & 0x7F) == 0x40))
    subpackets = (len(data) + 1023) // 1024
    return len(data) / (len(data) + escaped + subpackets * 6)


def run_one(build, row, baud, delay, size, kind, work):
    name, engine, receiver, sender, marker, _ = row
    d = tempfile.mkdtemp(dir=work)
    os.makedirs(os.path.join(d, "received"))
    data = file_data(kind, size)
    with open(os.path.join(d, "in.bin"), "wb") as f:
        f.write(data)
    linesim = os.path.join(build, "tools/linesim/linesim")
    xferpeer = os.path.join(build, "tools/xferpeer/xferpeer")
    gate = [sys.executable, GATE, "--start-after", "0", "--drop", ",", "--marker", marker, "--status", "sender",
            "--timing", "timing"]
    if sender == "ours":
        gate += ["--", xferpeer, "send", engine, os.path.join(d, "in.bin"), str(baud)]
    else:
        gate += ["--pipes", "--"] + sender.split()
    a = "pty" if receiver == "ours" else "exec:" + receiver
    # Streaming: the file twice over; stop and wait: a block and a round trip each.
    line_s = size * 10 / baud
    limit = 2 * line_s + (size / 1024 + 1) * 2 * delay / 1000 + 120
    sim = subprocess.Popen([linesim, "--baud", str(baud), "--delay-ms", str(delay), "--a", a,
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
            p = subprocess.Popen([xferpeer, "receive", engine, os.path.join(d, "received"), str(baud)],
                                 env=dict(os.environ, KESTREL_COM1=paths["A"]), stdout=out,
                                 stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        cpu_at_first_block = None
        while True:
            pid, wait_status, usage = os.wait4(p.pid, os.WNOHANG)
            if pid != 0:
                break
            if cpu_at_first_block is None and os.path.exists(os.path.join(d, "timing.start")):
                cpu_at_first_block = cpu_seconds(p.pid)
            time.sleep(0.01)
        cpu = usage.ru_utime + usage.ru_stime
        ours_receiver = {"transfer_cpu_s": cpu - (cpu_at_first_block or 0), "maxrss_kb": usage.ru_maxrss}
    try:
        sim.wait(timeout=limit + 30)
    except subprocess.TimeoutExpired:
        sim.kill()
        sim.wait()
    result = {"row": name, "baud": baud, "delay": delay, "kind": kind, "ok": False, "size": size}
    try:
        got = open(os.path.join(d, "received", "in.bin"), "rb").read()
        timing = read_timing(os.path.join(d, "timing"))
    except (FileNotFoundError, ValueError):
        return result
    result["ok"] = got == data and timing["transfer_s"] > 0
    result["share"] = size / timing["transfer_s"] / (baud / 10)
    if sender == "ours":
        result["sender"] = timing
    if ours_receiver:
        result["receiver"] = ours_receiver
    shutil.rmtree(d, ignore_errors=True)
    return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--sizes", default="9600:65536,57600:393216")
    parser.add_argument("--delays", default="0,100,300")
    parser.add_argument("--data", default="random,text")
    parser.add_argument("--repeat", type=int, default=1)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    sizes = {int(b): int(s) for b, s in (part.split(":") for part in args.sizes.split(","))}
    delays = [int(x) for x in args.delays.split(",")]
    kinds = args.data.split(",")
    jobs = [(row, baud, delay, kind) for kind in kinds for baud in sizes for row in ROWS for delay in delays
            if row[5] is None or delay in row[5]]
    runs = []
    for _ in range(max(1, args.repeat)):
        work = tempfile.mkdtemp(prefix="kestrel-batch-bench-")
        with concurrent.futures.ThreadPoolExecutor(max_workers=len(jobs)) as pool:
            runs.append(list(pool.map(
                lambda job: run_one(build, job[0], job[1], job[2], sizes[job[1]], job[3], work), jobs)))
        shutil.rmtree(work, ignore_errors=True)
    # Each cell: its run with the median share (a failed run counts lowest).
    results = []
    for i in range(len(jobs)):
        tries = sorted((run[i] for run in runs), key=lambda r: r["share"] if r["ok"] else -1)
        median = tries[(len(tries) - 1) // 2]
        if len(tries) > 1 and all(r["ok"] for r in tries):
            median = dict(median, share=statistics.median(r["share"] for r in tries))
        results.append(median)

    repeated = f", median of {args.repeat} runs" if args.repeat > 1 else ""
    for kind in kinds:
        for baud, size in sizes.items():
            print(f"ZMODEM and YMODEM, {kind} data: file bytes/s as a share of the line's {baud // 10} B/s "
                  f"({size} bytes, {baud} baud, first data to end{repeated})")
            print("  " + "one-way delay".ljust(34) + "".join(f"{d} ms".rjust(10) for d in delays))
            ceiling = zmodem_ceiling(file_data(kind, size))
            print("  " + "ZMODEM's ceiling for this data".ljust(34)
                  + "".join(f"{100 * ceiling:9.1f}%" for _ in delays))
            for row in ROWS:
                cells = []
                for d in delays:
                    r = next((r for r in results if r["row"] == row[0] and r["delay"] == d and r["baud"] == baud
                              and r["kind"] == kind), None)
                    if r is None:
                        cells.append("         -")
                    else:
                        cells.append(f"{100 * r['share']:9.1f}%" if r["ok"] else "    failed")
                print("  " + row[0].ljust(34) + "".join(cells))
    print("CPU seconds per MiB of our process, first data to end, at 0 ms" + "sender".rjust(14) + "receiver".rjust(10))
    for baud, size in sizes.items():
        mib = size / (1 << 20)
        for row in ROWS:
            r = next((r for r in results if r["row"] == row[0] and r["delay"] == 0 and r["baud"] == baud
                      and r["kind"] == kinds[0]), None)
            if r is None or not r["ok"]:
                continue
            cells = [f"{r[role]['transfer_cpu_s'] / mib:10.2f}" if role in r else "         -"
                     for role in ("sender", "receiver")]
            if any(c.strip() != "-" for c in cells):
                print("  " + f"{row[0]} at {baud}".ljust(72) + "".join(cells))
    rss = [r[role]["maxrss_kb"] for run in runs for r in run for role in ("sender", "receiver") if role in r]
    if rss:
        print("  peak memory of our batch transfer processes (max RSS)".ljust(60) + f"{max(rss) / 1024:8.1f} MiB")
    return 0 if all(r["ok"] for run in runs for r in run) else 1


if __name__ == "__main__":
    sys.exit(main())
