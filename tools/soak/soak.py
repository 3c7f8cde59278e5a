#!/usr/bin/env python3
"""Many file transfers over the line simulator with seeded faults, each judged
by what it left behind, and one table of the outcomes.

A transfer passes when the receiver kept a file identical to the one sent (up
to the 0x1A padding to a whole 128-byte block in XMODEM; exactly in SEAlink), or when it reported failure
(exit status 1) and left no file. It fails the soak when a receiver kept a file
that differs ("corrupt kept"), when one of our programs ended otherwise than
with 0 or 1 or did not end in time ("crash/hang"), or when one of our programs
said it succeeded while the file did not arrive ("false ok").

    soak.py --build BUILD_DIR [--rows a,b,...] [--count N] [--seed S] [--baud B]
            [--max-size BYTES] [--jobs J] [--keep DIR]

Every choice (file sizes, contents, faults, where a stall or the hang-up falls)
comes from --seed, so a failing transfer can be run again as it was.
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
GATE = os.path.join(HERE, "start_gate.py")


class Row:
    """One protocol and direction. layout names who sits where on the line:
    A is always a pty; B is a pty or a command on pipes."""

    def __init__(self, key, name, layout, protocol, blockcheck, peer=None, gate=None,
                 start_slack_s=15, engine="xmodem", reference=False):
        self.key, self.name, self.layout, self.engine = key, name, layout, engine
        # A reference row runs outside peers only, beside ours on the same
        # seeds: its counts are shown, and fail nothing.
        self.reference = reference
        self.protocol, self.blockcheck = protocol, blockcheck
        self.peer, self.gate, self.start_slack_s = peer, gate, start_slack_s


# The gate drops the earlier offers (W = 0x57, C = 0x43) and starts our sender
# late enough that its 20 s wait for a start covers the receiver's walk to the
# wanted one: CRC comes 12 s after the first 'W', checksum 12 s after the
# sixth offer (three of 'W', three of 'C').
ROWS = [
    Row("xmodem-checksum", "XMODEM checksum ours->ours", "ours-ours", "Xmodem", "Checksum",
        gate=("6", "57,43"), start_slack_s=75),
    Row("xmodem-crc", "XMODEM-CRC ours->ours", "ours-ours", "Xmodem", "CRC",
        gate=("1", "57"), start_slack_s=30),
    Row("wxmodem", "WXmodem ours->ours", "ours-ours", "WXmodem", "CRC"),
    Row("sealink", "SEAlink ours->ours", "ours-ours", "SEAlink", "CRC", engine="sealink"),
    Row("xmodem-crc-to-rx", "XMODEM-CRC ours->rx -c", "ours-to-peer", "Xmodem", "CRC",
        peer="rx -q -c out.bin"),
    Row("xmodem-checksum-to-rx", "XMODEM checksum ours->rx", "ours-to-peer", "Xmodem", "Checksum",
        peer="rx -q out.bin"),
    Row("xmodem-crc-from-sx", "XMODEM-CRC sx->ours", "peer-to-ours", "Xmodem", "CRC",
        peer="sx -q in.bin", start_slack_s=30),
    # The batch protocols receive into a directory, under the name the sender
    # gives; a far receiver runs there too.
    Row("zmodem", "ZMODEM ours->ours", "ours-ours", "Zmodem", "CRC-32", engine="zmodem"),
    Row("zmodem-from-sz", "ZMODEM sz->ours", "peer-to-ours", "Zmodem", "CRC-32", peer="sz -q in.bin",
        engine="zmodem"),
    Row("zmodem-to-rz", "ZMODEM ours->rz", "ours-to-peer", "Zmodem", "CRC-32",
        peer="cd received && exec rz -q", engine="zmodem"),
    Row("zmodem-lrzsz", "ZMODEM sz->rz (lrzsz, reference)", "peer-peer", "", "",
        peer=("cd received && exec rz -q", "sz -q in.bin"), engine="zmodem", reference=True),
    Row("ymodem", "YMODEM ours->ours", "ours-ours", "Ymodem", "CRC", engine="ymodem"),
    Row("ymodem-from-sb", "YMODEM sb->ours", "peer-to-ours", "Ymodem", "CRC", peer="sb -q in.bin",
        engine="ymodem"),
    Row("ymodem-to-rb", "YMODEM ours->rb", "ours-to-peer", "Ymodem", "CRC",
        peer="cd received && exec rb -q", engine="ymodem"),
]

# Engines that take a batch into a directory, under the names the sender gives.
BATCH_ENGINES = ("sealink", "zmodem", "ymodem")


def fault_plan(rng, index, size, data_dir):
    """The faults of one transfer: a name for the table's log and the line
    simulator's options. data_dir is 'ab' or 'ba', the way the file goes. The
    kinds take turns, so that every eight transfers of a row meet each once."""
    span = size + 256
    kinds = [
        ("clean", []),
        ("corrupt 1/10000", ["--corrupt", "1/10000"]),
        ("corrupt 1/1000", ["--corrupt", "1/1000"]),
        ("drop 1/2000", ["--drop", "1/2000"]),
        ("insert 1/2000", ["--insert", "1/2000"]),
        ("stall", None),
        ("carrier drop", None),
        ("corrupt+drop+insert", ["--corrupt", "1/1000", "--drop", "1/3000", "--insert", "1/3000"]),
    ]
    name, options = kinds[index % len(kinds)]
    # Each fault may cost the receiver one of its 15 s waits for a byte (a byte
    # dropped from a block is waited for), so the time allowed grows with them.
    rates = {"corrupt 1/10000": 1e-4, "corrupt 1/1000": 1e-3, "drop 1/2000": 5e-4, "insert 1/2000": 5e-4,
             "corrupt+drop+insert": 1e-3 + 2 / 3000}
    faults = rates.get(name, 0) * 2 * (size * 1.1 + 500)
    if name == "stall":
        # On the way of the file, once its first block is out: a stall in the
        # start only delays the start.
        ms, at = rng.randint(2000, 20000), rng.randrange(133, span)
        return f"stall {ms} ms at byte {at}", [f"--stall-{data_dir}", f"{ms}@{at}"], ms / 1000 + 15
    if name == "carrier drop":
        at = rng.randrange(span)
        return f"carrier drop at byte {at}", [f"--hangup-after-{data_dir}", str(at)], 0
    return name, options, (3 * faults + 1) * 15


def pick_size(rng, max_size):
    edges = [0, 1, 127, 128, 129, 130]
    if rng.random() < 0.25:
        return rng.choice(edges)
    return rng.randint(1, max_size)


def status_fields(path):
    fields = {}
    try:
        with open(path, "r", errors="replace") as f:
            for line in f:
                key, sep, value = line.rstrip("\n").partition(": ")
                if sep:
                    fields.setdefault(key, value)
                if line.startswith("xferpeer-exit: "):
                    fields["exit"] = line.split(": ", 1)[1].strip()
    except FileNotFoundError:
        pass
    return fields


def padded(data):
    return data + b"\x1a" * (-len(data) % 128)


def wait_for(path, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if os.path.exists(path):
            return True
        time.sleep(0.02)
    return False


def run_ours(xferpeer, device, args, out_path, timeout):
    """Runs one xferpeer; its exit status, or None when it had to be killed."""
    with open(out_path, "wb") as out:
        p = subprocess.Popen([xferpeer] + args, env=dict(os.environ, KESTREL_COM1=device),
                             stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    return p


def finish(p, deadline):
    try:
        return p.wait(timeout=max(1, deadline - time.monotonic()))
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
        return None


def one_transfer(build, row, index, seed, baud, max_size, work):
    rng = random.Random(f"{seed}/{row.key}/{index}")
    size = pick_size(rng, max_size)
    data = rng.randbytes(size)
    sender_at_a = row.layout == "ours-to-peer"
    fault, options, fault_s = fault_plan(rng, index, size, "ab" if sender_at_a else "ba")
    line_seed = rng.randrange(1 << 30)
    d = os.path.join(work, f"{row.key}-{index}")
    os.makedirs(d)
    with open(os.path.join(d, "in.bin"), "wb") as f:
        f.write(data)
    linesim = os.path.join(build, "tools/linesim/linesim")
    xferpeer = os.path.join(build, "tools/xferpeer/xferpeer")
    # Generous: the file twice over, the start, what the faults may cost, and
    # ten of the engines' longest waits for a byte (a failing end).
    limit = 2 * size * 10 / baud + row.start_slack_s + fault_s + 10 * 15 + 30
    in_path, out_path = os.path.join(d, "in.bin"), os.path.join(d, "out.bin")
    # A SEAlink receive takes the batch into a directory, under the names its
    # headers announce (and meanwhile under a temporary name).
    receive_into = out_path
    if row.engine in BATCH_ENGINES:
        receive_into = os.path.join(d, "received")
        os.makedirs(receive_into)

    if row.layout == "ours-ours" and row.gate:
        start_after, drop = row.gate
        b = ("exec:" + " ".join([sys.executable, GATE, "--start-after", start_after, "--drop", drop,
                                 "--status", os.path.join(d, "sender"), "--", xferpeer, "send",
                                 "xmodem", in_path, str(baud)]))
    elif row.layout == "ours-ours":
        b = "pty"
    elif row.layout == "peer-peer":
        b = "exec:" + row.peer[1]
    else:
        b = "exec:" + row.peer
    a = "exec:" + row.peer[0] if row.layout == "peer-peer" else "pty"
    cmd = [linesim, "--baud", str(baud), "--seed", str(line_seed), *options, "--a", a, "--b", b,
           "--paths-file", os.path.join(d, "paths"), "--report", os.path.join(d, "report"),
           "--timeout", f"{limit:.0f}"]
    with open(os.path.join(d, "command"), "w") as f:
        f.write(f"fault: {fault}\nsize: {size}\n" + " ".join(cmd) + "\n")
    began = time.monotonic()
    # After the line simulator gives up, an XMODEM receiver notices the lost
    # line only when its current 15 s wait for a byte ends: up to two of them.
    deadline = began + limit + 60
    sim = subprocess.Popen(cmd, cwd=d, stdout=subprocess.DEVNULL, stderr=open(os.path.join(d, "sim.err"), "wb"))
    if row.layout == "peer-peer":
        # lrzsz at both ends: its own result, judged as ours are, beside them.
        sim_rc = finish(sim, deadline)
        result = {"mode_ok": True, "seconds": time.monotonic() - began}
        if sim_rc is None or sim_rc == 2:
            result.update(outcome="crash/hang", why=f"did not end in time (line simulator {sim_rc})")
            return d, fault, result
        got_path = os.path.join(receive_into, "in.bin")
        got = open(got_path, "rb").read() if os.path.exists(got_path) else None
        if sim_rc == 0:
            result.update(outcome="ok" if got == data else "false ok",
                          why="" if got == data else "both ended as done; the file differs or is missing")
        elif got is not None and got != data:
            result.update(outcome="corrupt kept", why="the receive failed and kept a different file")
        else:
            result.update(outcome="failed cleanly")
        return d, fault, result
    if not wait_for(os.path.join(d, "paths"), 10):
        sim.kill()
        sim.wait()
        return d, fault, {"outcome": "crash/hang", "why": "the line simulator gave no ptys"}
    time.sleep(0.05)
    paths = dict(line.strip().split("=", 1) for line in open(os.path.join(d, "paths")) if "=" in line)

    receiver_rc = sender_rc = None
    receiver_status = sender_status = None
    if row.layout == "ours-ours":
        recv = run_ours(xferpeer, paths["A"], ["receive", row.engine, receive_into, str(baud)],
                        os.path.join(d, "receiver"), limit)
        send = None
        if not row.gate:
            send = run_ours(xferpeer, paths["B"], ["send", row.engine, in_path, str(baud)],
                            os.path.join(d, "sender"), limit)
        receiver_rc = finish(recv, deadline)
        if send is not None:
            sender_rc = finish(send, deadline)
        sim_rc = finish(sim, deadline if row.gate else time.monotonic() + 5)
        if row.gate:
            sender_status = status_fields(os.path.join(d, "sender"))
            sender_rc = int(sender_status["exit"]) if "exit" in sender_status else None
            if sim_rc is None:
                sender_rc = None
        receiver_status = status_fields(os.path.join(d, "receiver"))
        ours_status = receiver_status
    elif row.layout == "ours-to-peer":
        send = run_ours(xferpeer, paths["A"], ["send", row.engine, in_path, str(baud)],
                        os.path.join(d, "sender"), limit)
        sender_rc = finish(send, deadline)
        sim_rc = finish(sim, deadline)
        ours_status = status_fields(os.path.join(d, "sender"))
    else:
        recv = run_ours(xferpeer, paths["A"], ["receive", row.engine, receive_into, str(baud)],
                        os.path.join(d, "receiver"), limit)
        receiver_rc = finish(recv, deadline)
        sim_rc = finish(sim, deadline)
        ours_status = status_fields(os.path.join(d, "receiver"))

    result = {"mode_ok": ours_status.get("Protocol", "").lower() == row.protocol.lower()
              and ours_status.get("Blockcheck") == row.blockcheck}
    result["seconds"] = time.monotonic() - began
    ours_rcs = [rc for rc, mine in ((receiver_rc, row.layout != "ours-to-peer"),
                                    (sender_rc, row.layout != "peer-to-ours")) if mine]
    if sim_rc == 2 or sim_rc is None or any(rc is None for rc in ours_rcs):
        result.update(outcome="crash/hang", why=f"did not end in time (line simulator {sim_rc}, ours {ours_rcs})")
        return d, fault, result
    if any(rc not in (0, 1) for rc in ours_rcs):
        result.update(outcome="crash/hang", why=f"exit status {ours_rcs}")
        return d, fault, result

    if row.engine in BATCH_ENGINES:
        names = os.listdir(receive_into)
        kept = bool(names)
        got = open(os.path.join(receive_into, names[0]), "rb").read() if len(names) == 1 else None
        expected = data
    else:
        kept = os.path.exists(out_path)
        got = open(out_path, "rb").read() if kept else None
        expected = padded(data)
    if row.layout == "ours-to-peer":
        # The far receiver is not ours: what it keeps after a failure is its affair. What is
        # ours is that a send reported as done delivered the file.
        if sender_rc == 0:
            good = got == expected
            result.update(outcome="ok" if good else "false ok",
                          why="" if good else "our sender said done; the far receiver kept a different file")
        else:
            result.update(outcome="failed cleanly")
        return d, fault, result
    if receiver_rc == 0:
        if row.engine in BATCH_ENGINES and not kept:
            # The batch ended as done, yet the file it was to carry is missing.
            result.update(outcome="false ok", why="our receiver ended the batch as done without the file")
        elif got != expected:
            result.update(outcome="corrupt kept", why=f"kept {len(got) if kept else 'no'} bytes, "
                          f"{len(expected)} expected")
        elif row.layout == "ours-ours" and sender_rc != 0:
            # The receiver has the file; the sender missed the last ACK and said so.
            result.update(outcome="ok", note="sender reported a failure")
        else:
            result.update(outcome="ok")
    elif kept:
        result.update(outcome="corrupt kept", why="the receive failed and kept a file")
    elif row.layout == "ours-ours" and sender_rc == 0:
        result.update(outcome="false ok", why="our sender said done; our receiver failed")
    else:
        result.update(outcome="failed cleanly")
    return d, fault, result


COLUMNS = ["run", "ok", "failed cleanly", "corrupt kept", "crash/hang", "false ok"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--rows", default=",".join(r.key for r in ROWS))
    parser.add_argument("--count", type=int, default=8)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--baud", type=int, default=19200)
    parser.add_argument("--max-size", type=int, default=4096)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--keep", help="keep every transfer's directory under this one")
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)

    by_key = {r.key: r for r in ROWS}
    rows = []
    for key in args.rows.split(","):
        if key not in by_key:
            parser.error(f"no row {key}; rows: {', '.join(by_key)}")
        rows.append(by_key[key])
    if any(r.peer for r in rows) and not (shutil.which("sx") and shutil.which("rx")):
        print("soak: lrzsz (sx, rx) is not installed", file=sys.stderr)
        return 2
    work = args.keep or tempfile.mkdtemp(prefix="kestrel-soak-")
    os.makedirs(work, exist_ok=True)

    tallies = {r.key: dict.fromkeys(COLUMNS + ["mode"], 0) for r in rows}
    bad = []
    started = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        futures = {pool.submit(one_transfer, args.build, r, i, args.seed, args.baud, args.max_size, work): r
                   for i in range(args.count) for r in rows}
        for future in concurrent.futures.as_completed(futures):
            row = futures[future]
            d, fault, result = future.result()
            t = tallies[row.key]
            t["run"] += 1
            t[result["outcome"]] += 1
            t["mode"] += result.get("mode_ok", False)
            line = f"{row.name}: {os.path.basename(d)} [{fault}] {result['outcome']} {result.get('why', '')}"
            line += f" ({result.get('seconds', 0):.0f} s)"
            if result["outcome"] in ("corrupt kept", "crash/hang", "false ok") and not row.reference:
                bad.append((line, d))
            if args.verbose:
                print(line, flush=True)

    width = max(len(r.name) for r in rows + [Row("", "total", "", "", "")]) + 2
    print(f"soak: seed {args.seed}, {args.baud} baud, files up to {args.max_size} bytes, "
          f"{time.monotonic() - started:.0f} s")
    print("".ljust(width) + "".join(c.rjust(16) for c in COLUMNS + ["intended mode"]))
    total = dict.fromkeys(COLUMNS + ["mode"], 0)
    for r in rows:
        t = tallies[r.key]
        print(r.name.ljust(width) + "".join(str(t[c]).rjust(16) for c in COLUMNS + ["mode"]))
        if r.reference:
            continue
        for c in total:
            total[c] += t[c]
    # The total is ours: reference rows stay out of it.
    print("total".ljust(width) + "".join(str(total[c]).rjust(16) for c in COLUMNS + ["mode"]))

    failed = False
    for line, d in bad:
        print(f"FAIL {line} (kept in {d})")
        failed = True
    # The faults may push a start into another mode now and then, but a row that
    # mostly ran some other protocol has not tested its own.
    for r in rows:
        t = tallies[r.key]
        if t["ok"] and t["mode"] * 2 < t["run"]:
            print(f"FAIL {r.name}: only {t['mode']} of {t['run']} transfers ran {r.protocol}/{r.blockcheck}")
            failed = True
    if not args.keep and not failed:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
