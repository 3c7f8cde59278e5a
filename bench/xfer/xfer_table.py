#!/usr/bin/env python3
"""Throughput of every protocol over the line simulator at 9600 baud (960 bytes
a second) with one-way delays of 0, 100, 300 and 600 ms, all transfers side by
side in one run, with lrzsz's sx and rx beside ours; what each process costs in
CPU time and memory; and, from separate runs under strace, how many system
calls each side makes per byte on the line.

Our programs always talk to a tty (the line simulator's pty), and so does sx
(on a pty of the start gate). rx runs on the simulator's pipes, as lrzsz is
meant to be run, and once more on a pty of its own like ours: a pty wakes a
sleeping reader at a higher cost than a pipe, and that row shows what rx pays
on the same kind of device as our receiver. rx is safe on a paced pty with
XMODEM, where nothing is in flight towards it when it drops its input.

Each transfer is timed twice: from the sender's first block (its first SOH on
the line) to the sender's end, which comes after the receiver has answered the
end of file, so that the start-up of the programs and the walk through the
start offers are left out and the last round trip is in; and from the first of
the two ends started to the last of them exited, start-up and all.

    xfer_table.py BUILD_DIR [--size BYTES] [--delays 0,100,300,600] [--rows SEAlink,WXmodem]
                  [--no-strace]

Prints the tables that bench/run shows.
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
MEASURE = os.path.join(HERE, "measure.py")
BAUD = 9600
LINE_BYTES_PER_S = BAUD / 10
# The fast line: every row once more at 115200 baud, 0 ms, with a file eight
# times as large, so that it lasts as long as a small one at 9600.
FAST_BAUD = 115200
FAST_SIZE_FACTOR = 8

# name, receiver ("ours" or a command for side A), sender ("ours" or a command
# run on a pty), the gate's start-after and dropped bytes (see start_gate.py).
ROWS = [
    ("XMODEM checksum ours->ours", "ours", "ours", "6", "57,43"),
    ("XMODEM-CRC ours->ours", "ours", "ours", "1", "57"),
    ("WXmodem ours->ours", "ours", "ours", "0", ""),
    ("SEAlink ours->ours", "ours", "ours", "0", ""),
    ("XMODEM-CRC ours->rx -c", "rx -q -c out.bin", "ours", "0", ""),
    ("lrzsz sx->rx -c", "rx -q -c out.bin", "sx -q in.bin", "0", ""),
    ("lrzsz sx->rx -c, rx on a pty", "pty:rx -q -c out.bin", "sx -q in.bin", "0", ""),
]
REFERENCE = "lrzsz sx->rx -c"
PTY_REFERENCE = "lrzsz sx->rx -c, rx on a pty"


def read_values(path):
    values = {}
    with open(path) as f:
        for line in f:
            key, value = line.split()
            values[key] = float(value)
    return values


def read_strace(path):
    """{syscall: calls} from strace -c output, with "total"."""
    counts = {}
    try:
        with open(path) as f:
            for line in f:
                parts = line.split()
                if len(parts) >= 5 and parts[0][0].isdigit() and parts[3].isdigit():
                    counts[parts[-1]] = int(parts[3])
    except FileNotFoundError:
        pass
    return counts


def read_carried(path):
    total = 0
    with open(path) as f:
        for line in f:
            if line.startswith("carried "):
                for field in line.split():
                    if field.startswith("delivered="):
                        total += int(field.split("=", 1)[1])
    return total


def run_one(build, row, delay, size, work, traced, baud=BAUD):
    name, receiver, sender, start_after, drop = row
    engine = "sealink" if name.startswith("SEAlink") else "xmodem"
    d = tempfile.mkdtemp(dir=work)
    data = random.Random(size).randbytes(size)
    with open(os.path.join(d, "in.bin"), "wb") as f:
        f.write(data)
    linesim = os.path.join(build, "tools/linesim/linesim")
    xferpeer = os.path.join(build, "tools/xferpeer/xferpeer")
    strace = (lambda who: ["strace", "-f", "-c", "-o", os.path.join(d, who + ".strace")]) if traced else (
        lambda who: [])
    gate = [sys.executable, GATE, "--start-after", start_after, "--drop", drop or ",",
            "--status", "sender", "--timing", "timing"]
    if sender == "ours":
        gate += ["--"] + strace("sender") + [xferpeer, "send", engine, os.path.join(d, "in.bin"), str(baud)]
    else:
        gate += ["--stdio", "--"] + strace("sender") + sender.split()
    if receiver == "ours":
        a = "pty"
    else:
        measured = [sys.executable, MEASURE, "--out", "receiver.timing", "--from-file", "timing.start",
                    "--"] + strace("receiver") + receiver.removeprefix("pty:").split()
        if receiver.startswith("pty:"):
            measured = [sys.executable, GATE, "--start-after", "0", "--drop", ",", "--status", "receiver.status",
                        "--timing", "receiver.gate", "--stdio", "--"] + measured
        a = "exec:" + " ".join(measured)
    # Stop and wait: a block's time on the line and a round trip, per block.
    limit = 1.5 * (size / 128 + 1) * (2400 / baud + 2 * delay / 1000) + 120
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
            # SEAlink receives into a directory, under the name the header announces.
            target = os.path.join(d, "out.bin")
            if engine == "sealink":
                target = os.path.join(d, "received")
                os.makedirs(target)
            started = time.monotonic()
            p = subprocess.Popen(strace("receiver") + [xferpeer, "receive", engine, target, str(baud)],
                                 env=dict(os.environ, KESTREL_COM1=paths["A"]), stdout=out,
                                 stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        # The receiver's CPU time is counted from the sender's first block on.
        cpu_at_first_block = None
        peak = 0
        while True:
            peak = peak_kb(p.pid, peak)
            pid, wait_status, usage = os.wait4(p.pid, os.WNOHANG)
            if pid != 0:
                break
            if cpu_at_first_block is None and os.path.exists(os.path.join(d, "timing.start")):
                cpu_at_first_block = cpu_seconds(p.pid)
            time.sleep(0.01)
        ended = time.monotonic()
        p.returncode = os.waitstatus_to_exitcode(wait_status)
        cpu = usage.ru_utime + usage.ru_stime
        ours_receiver = {"transfer_cpu_s": cpu - (cpu_at_first_block or 0), "vmhwm_kb": peak,
                         "started_s": started, "ended_s": ended}
    try:
        sim.wait(timeout=limit + 30)
    except subprocess.TimeoutExpired:
        sim.kill()
        sim.wait()
    result = {"delay": delay, "row": name, "ok": False, "baud": baud, "size": size}
    try:
        if engine == "sealink":
            names = os.listdir(os.path.join(d, "received"))
            got = open(os.path.join(d, "received", names[0]), "rb").read() if len(names) == 1 else None
            expected = data
        else:
            got = open(os.path.join(d, "out.bin"), "rb").read()
            expected = data + b"\x1a" * (-len(data) % 128)
        timing = read_values(os.path.join(d, "timing"))
        receiving = ours_receiver or read_values(os.path.join(d, "receiver.timing"))
        carried = read_carried(os.path.join(d, "report"))
    except (FileNotFoundError, ValueError):
        shutil.rmtree(d, ignore_errors=True)
        return result
    result["ok"] = got == expected and timing["transfer_s"] > 0
    result["share"] = size / timing["transfer_s"] / (baud / 10)
    whole = max(timing["ended_s"], receiving["ended_s"]) - min(timing["started_s"], receiving["started_s"])
    result["share_whole"] = size / whole / (baud / 10)
    result["sender"] = timing
    result["receiver"] = receiving
    result["carried"] = carried
    if traced:
        result["sender_calls"] = read_strace(os.path.join(d, "sender.strace"))
        result["receiver_calls"] = read_strace(os.path.join(d, "receiver.strace"))
    shutil.rmtree(d, ignore_errors=True)
    return result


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
    parser.add_argument("build")
    parser.add_argument("--size", type=int, default=32768)
    parser.add_argument("--delays", default="0,100,300,600")
    parser.add_argument("--rows", help="only the rows whose names start with one of these, comma-separated")
    parser.add_argument("--no-strace", action="store_true", help="leave out the runs under strace")
    args = parser.parse_args()
    global ROWS
    if args.rows:
        ROWS = [r for r in ROWS if any(r[0].startswith(p) for p in args.rows.split(",")) or r[0] in (REFERENCE, PTY_REFERENCE)]
    build = os.path.abspath(args.build)
    delays = [int(x) for x in args.delays.split(",")]
    traced = not args.no_strace and shutil.which("strace") is not None
    work = tempfile.mkdtemp(prefix="kestrel-xfer-bench-")
    jobs = [(row, delay, False, BAUD, args.size) for row in ROWS for delay in delays]
    fast_size = args.size * FAST_SIZE_FACTOR
    jobs += [(row, delays[0], False, FAST_BAUD, fast_size) for row in ROWS]
    if traced:
        # Under strace a process runs slower: these runs give the counts, never a time.
        jobs += [(row, delays[0], True, BAUD, args.size) for row in ROWS]
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(jobs)) as pool:
        results = list(pool.map(lambda job: run_one(build, job[0], job[1], job[4], work, job[2], job[3]), jobs))
    shutil.rmtree(work, ignore_errors=True)
    timed = results[:len(ROWS) * len(delays)]
    fast = results[len(ROWS) * len(delays):len(ROWS) * (len(delays) + 1)]
    traced_results = results[len(ROWS) * (len(delays) + 1):]

    def get(row, delay):
        return next(r for r in timed if r["row"] == row and r["delay"] == delay)

    def table(title, key):
        print(title)
        print("  " + "one-way delay".ljust(34) + "".join(f"{d} ms".rjust(10) for d in delays))
        for row in ROWS:
            cells = []
            for d in delays:
                r = get(row[0], d)
                cells.append(f"{100 * r[key]:9.1f}%" if r["ok"] else "    failed")
            print("  " + row[0].ljust(34) + "".join(cells))

    table(f"file bytes/s as a share of {LINE_BYTES_PER_S:.0f} B/s ({args.size} bytes, {BAUD} baud), "
          "first block to end", "share")
    table("the same, from both ends started to both exited (start-up included)", "share_whole")

    mib = args.size / (1 << 20)
    last = delays[-1]
    ref = {d: get(REFERENCE, d) for d in delays}
    pty_ref = {d: get(PTY_REFERENCE, d) for d in delays}

    def cpu(r, role):
        return r[role]["transfer_cpu_s"] / mib if r["ok"] else None

    def cell(value, width=9):
        return f"{value:{width}.2f}" if value is not None else "-".rjust(width)

    def ratio(value, against):
        return f"{value / against:6.2f}x" if value is not None and against else "     - "

    print(f"CPU seconds per MiB, first block to end, at {delays[0]} and {last} ms; beside each, the ratio to "
          "sx's, and to rx's on pipes and on a pty")
    print("  " + "".ljust(30) + "sender".rjust(9) + "/sx".rjust(8) + "receiver".rjust(10) + "/rx".rjust(8)
          + "/rx pty".rjust(8))
    for d in (delays[0], last) if last != delays[0] else (delays[0],):
        print(f"  at {d} ms")
        for row in ROWS:
            r = get(row[0], d)
            sender, receiver = cpu(r, "sender"), cpu(r, "receiver")
            print("  " + ("  " + row[0]).ljust(30) + cell(sender) + ratio(sender, cpu(ref[d], "sender")) + " "
                  + cell(receiver) + ratio(receiver, cpu(ref[d], "receiver")) + " "
                  + ratio(receiver, cpu(pty_ref[d], "receiver")))
    for role in ("sender", "receiver"):
        growth = []
        for row in ROWS:
            low, high = cpu(get(row[0], delays[0]), role), cpu(get(row[0], last), role)
            if low and high:
                label = {REFERENCE: "sx->rx", PTY_REFERENCE: "rx on a pty"}.get(row[0], row[0].split(" ")[0])
                growth.append(f"{label} {100 * (high / low - 1):+.0f}%")
        print(f"  {role}'s CPU per MiB from {delays[0]} to {last} ms: " + ", ".join(growth))

    fast_ref = next(r for r in fast if r["row"] == REFERENCE)
    fast_pty_ref = next(r for r in fast if r["row"] == PTY_REFERENCE)
    fast_mib = fast_size / (1 << 20)

    def fast_cpu(r, role):
        return r[role]["transfer_cpu_s"] / fast_mib if r["ok"] else None

    print(f"at {FAST_BAUD} baud ({FAST_BAUD // 10} B/s), {delays[0]} ms, {fast_size} bytes: share of the line, "
          "first block to end and start-up included; CPU seconds per MiB")
    print("  " + "".ljust(30) + "share".rjust(8) + "whole".rjust(8) + "sender".rjust(9) + "/sx".rjust(8)
          + "receiver".rjust(10) + "/rx".rjust(8) + "/rx pty".rjust(8))
    for row in ROWS:
        r = next(x for x in fast if x["row"] == row[0])
        if not r["ok"]:
            print("  " + row[0].ljust(30) + "  failed")
            continue
        sender, receiver = fast_cpu(r, "sender"), fast_cpu(r, "receiver")
        print("  " + row[0].ljust(30) + f"{100 * r['share']:7.1f}%" + f"{100 * r['share_whole']:7.1f}%"
              + cell(sender) + ratio(sender, fast_cpu(fast_ref, "sender")) + " " + cell(receiver)
              + ratio(receiver, fast_cpu(fast_ref, "receiver")) + " " + ratio(receiver, fast_cpu(fast_pty_ref, "receiver")))

    print("peak memory of each process (VmHWM), largest over all rows and delays")
    for role, ours_rows, label in (("sender", lambda r: r[2] == "ours", "our sender"),
                                   ("receiver", lambda r: r[1] == "ours", "our receiver"),
                                   ("sender", lambda r: r[2] != "ours", "sx"),
                                   ("receiver", lambda r: r[1] != "ours", "rx")):
        peaks = [r[role]["vmhwm_kb"] for r in timed + fast if r["ok"]
                 and ours_rows(next(x for x in ROWS if x[0] == r["row"]))]
        if peaks:
            print("  " + label.ljust(58) + f"{max(peaks) / 1024:8.1f} MiB")

    if traced_results:
        print(f"system calls per byte on the line (strace -c -f, separate runs at {delays[0]} ms; "
              "bytes both ways)")
        print("  " + "".ljust(30) + "sender".rjust(9) + "receiver".rjust(10) + "   the sender's most frequent")
        for r in traced_results:
            if not r["ok"] or not r.get("carried"):
                print("  " + r["row"].ljust(30) + "   failed")
                continue
            s, v = r["sender_calls"], r["receiver_calls"]
            top = sorted(((n, c) for c, n in s.items() if c != "total"), reverse=True)[:4]
            print("  " + r["row"].ljust(30) + f"{s.get('total', 0) / r['carried']:9.3f}"
                  + f"{v.get('total', 0) / r['carried']:10.3f}   "
                  + ", ".join(f"{c} {n}" for n, c in top) + f" ({r['carried']} bytes)")
    return 0 if all(r["ok"] for r in results) else 1


if __name__ == "__main__":
    sys.exit(main())
