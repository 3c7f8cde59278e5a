#!/usr/bin/env python3
"""Many file transfers over the line simulator with seeded faults, each judged
by what it left behind, and one table of the outcomes.

A transfer passes when the receiver kept a file identical to the one sent (up
to the 0x1A padding to a whole 128-byte block in XMODEM; exactly in SEAlink,
ZMODEM and YMODEM), or when it reported failure (exit status 1) and left no
file (a batch receiver: none, or one that had arrived whole before the
session failed). It fails the soak when a receiver kept a file
that differs ("corrupt kept"), when one of our programs ended otherwise than
with 0 or 1 or did not end in time ("crash/hang"), or when one of our programs
said it succeeded while the file did not arrive ("false ok"). An XMODEM file
whose changed blocks differ in place in a few bytes and still carry the block
check of the block sent ("check collision": two bytes changed by amounts that
cancel in the 8-bit sum) is counted apart and named, and fails nothing: the
protocol's check cannot show it, so any receiver takes it. A transfer where
lrzsz at the far end was still going when ours had ended in time is judged by
what ours did, and counted apart as well ("lrzsz hang"): lrzsz's hang, not ours.

Every file holds, in each of its 128-byte blocks, what a receiver must never
take for a control byte: 04 04, a run of CAN, SOH, DLE, XON and XOFF.

Rows are in groups, each with a reference row that is lrzsz with itself:
XMODEM-CRC (ours->ours, sx -> ours, ours -> rx -c, and WXmodem and SEAlink,
which lrzsz does not speak, beside lrzsz's sx -> rx -c), XMODEM checksum
(ours->ours, ours -> rx, beside sx -> rx), ZMODEM (ours->ours, sz -> ours,
ours -> rz, beside sz -> rz) and YMODEM (ours->ours, sb -> ours, ours -> rb,
beside sb -> rb). The rows of a group run the same files over the same seeded
lines, transfer for transfer, so that each row's share of successes stands
beside its reference's on the same transfers, and a second table sets the
success counts and times of the rows with lrzsz at one end beside lrzsz's for
each kind of fault. A transfer's time is taken from its sender's first byte on
the line to the end, which leaves out the receiver's walk through its start
offers. A reference row is reported, never judged: what lrzsz keeps is
lrzsz's affair.

    soak.py --build BUILD_DIR [--rows a,b,...] [--count N] [--seed S] [--baud B]
            [--max-size BYTES] [--jobs J] [--minutes M] [--quick-start] [--keep DIR]
            [--verbose]

--minutes M starts no transfer after M minutes (those running finish); the
transfers go index by index through every row, so that a run cut short so has
gone about as far in each, and the table says how many ran. --quick-start has
the gate answer the offers our XMODEM receiver makes before the wanted one
(see start_gate.py), so that the XMODEM rows between our own ends do not spend
12 s (CRC) or 48 s (checksum) of every transfer waiting out those offers; the
rows with sx keep the real walk, which sx answers with silence. A transfer
that fails the soak is printed as it ends, with the directory it is kept in.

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
    """One protocol and direction. The receiver is always at the line's side A,
    the sender at side B, so that the file always goes from B to A; each is
    "ours" (xferpeer on a pty) or a command run on pipes."""

    def __init__(self, key, name, receiver, sender, protocol, blockcheck, gate=None, start_slack_s=15,
                 engine="xmodem", group=None, reference=False, beside=None):
        self.key, self.name, self.engine = key, name, engine
        self.receiver, self.sender = receiver, sender
        self.protocol, self.blockcheck = protocol, blockcheck
        self.gate, self.start_slack_s = gate, start_slack_s
        # Rows of one group get the same files and the same seeded lines, and
        # each is measured against the group's reference row, lrzsz with itself.
        self.group = group or key
        self.reference = reference
        # Rows with lrzsz at one end stand in the group's side-by-side table.
        self.beside = (receiver != "ours" or sender != "ours") if beside is None else beside


# The gate drops the earlier offers (W = 0x57, C = 0x43) and starts our sender
# late enough that its 20 s wait for a start covers the receiver's walk to the
# wanted one: CRC comes 12 s after the first 'W', checksum 12 s after the
# sixth offer (three of 'W', three of 'C'). With --quick-start it answers each
# offer it drops instead, and the sender starts at once.
#
# lrzsz speaks neither WXmodem nor SEAlink: those rows run on the files and
# lines of the XMODEM-CRC group and stand beside its reference, the nearest
# protocol lrzsz has.
ROWS = [
    Row("xmodem-checksum", "XMODEM checksum ours->ours", "ours", "ours", "Xmodem", "Checksum",
        gate=("6", "57,43"), start_slack_s=75, group="lrzsz-checksum"),
    Row("xmodem-crc", "XMODEM-CRC ours->ours", "ours", "ours", "Xmodem", "CRC",
        gate=("1", "57"), start_slack_s=30, group="lrzsz"),
    Row("wxmodem", "WXmodem ours->ours", "ours", "ours", "WXmodem", "CRC", group="lrzsz"),
    Row("sealink", "SEAlink ours->ours", "ours", "ours", "SEAlink", "CRC", engine="sealink", group="lrzsz"),
    Row("xmodem-crc-to-rx", "XMODEM-CRC ours->rx -c", "rx -q -c out.bin", "ours", "Xmodem", "CRC",
        group="lrzsz"),
    Row("xmodem-checksum-to-rx", "XMODEM checksum ours->rx", "rx -q out.bin", "ours", "Xmodem", "Checksum",
        group="lrzsz-checksum"),
    Row("xmodem-crc-from-sx", "XMODEM-CRC sx->ours", "ours", "sx -q in.bin", "Xmodem", "CRC",
        start_slack_s=30, group="lrzsz"),
    Row("xmodem-crc-sx-to-rx", "lrzsz sx->rx -c (reference)", "rx -q -c out.bin", "sx -q in.bin", "Xmodem", "CRC",
        group="lrzsz", reference=True),
    Row("xmodem-checksum-sx-to-rx", "lrzsz sx->rx (reference)", "rx -q out.bin", "sx -q in.bin", "Xmodem",
        "Checksum", group="lrzsz-checksum", reference=True),
    # 1K blocks, which our receiver refuses: a file over 1 KiB must fail
    # cleanly, never be kept. lrzsz's rx takes them, so no reference.
    Row("xmodem-1k-from-sx", "XMODEM-1K sx -k->ours", "ours", "sx -q -k in.bin", "Xmodem", "CRC",
        start_slack_s=30, beside=False),
    # The batch protocols receive into a directory, under the name the sender
    # gives; a far receiver runs there too. The ZMODEM and the YMODEM rows
    # each run the same files over the same lines as lrzsz's own sz to rz and
    # sb to rb.
    Row("zmodem", "ZMODEM ours->ours", "ours", "ours", "Zmodem", "CRC-32", engine="zmodem", group="lrzsz-zmodem"),
    Row("zmodem-from-sz", "ZMODEM sz->ours", "ours", "sz -q in.bin", "Zmodem", "CRC-32", engine="zmodem",
        group="lrzsz-zmodem"),
    Row("zmodem-to-rz", "ZMODEM ours->rz", "cd received && exec rz -q", "ours", "Zmodem", "CRC-32",
        engine="zmodem", group="lrzsz-zmodem"),
    Row("zmodem-lrzsz", "lrzsz sz->rz (reference)", "cd received && exec rz -q", "sz -q in.bin", "Zmodem",
        "CRC-32", engine="zmodem", group="lrzsz-zmodem", reference=True),
    Row("ymodem", "YMODEM ours->ours", "ours", "ours", "Ymodem", "CRC", engine="ymodem", group="lrzsz-ymodem"),
    Row("ymodem-from-sb", "YMODEM sb->ours", "ours", "sb -q in.bin", "Ymodem", "CRC", engine="ymodem",
        group="lrzsz-ymodem"),
    Row("ymodem-to-rb", "YMODEM ours->rb", "cd received && exec rb -q", "ours", "Ymodem", "CRC",
        engine="ymodem", group="lrzsz-ymodem"),
    Row("ymodem-lrzsz", "lrzsz sb->rb (reference)", "cd received && exec rb -q", "sb -q in.bin", "Ymodem",
        "CRC", engine="ymodem", group="lrzsz-ymodem", reference=True),
]

# Engines that take a batch into a directory, under the names the sender gives.
BATCH_ENGINES = ("sealink", "zmodem", "ymodem")

# The kinds of fault, in turn: every nine transfers of a row meet each once.
FAULT_KINDS = [
    ("clean", []),
    ("corrupt 1/10000", ["--corrupt", "1/10000"]),
    ("corrupt 1/1000", ["--corrupt", "1/1000"]),
    ("corrupt 1/300", ["--corrupt", "1/300"]),
    ("drop 1/2000", ["--drop", "1/2000"]),
    ("insert 1/2000", ["--insert", "1/2000"]),
    ("stall", None),
    ("carrier drop", None),
    ("corrupt+drop+insert", ["--corrupt", "1/1000", "--drop", "1/3000", "--insert", "1/3000"]),
]
FAULT_RATES = {"corrupt 1/10000": 1e-4, "corrupt 1/1000": 1e-3, "corrupt 1/300": 1 / 300, "drop 1/2000": 5e-4,
               "insert 1/2000": 5e-4, "corrupt+drop+insert": 1e-3 + 2 / 3000}


def fault_plan(rng, index, size):
    """The faults of one transfer: the kind, a name for the table's log and the
    line simulator's options. The file goes from B to A."""
    span = size + 256
    kind, options = FAULT_KINDS[index % len(FAULT_KINDS)]
    # Each fault may cost the receiver one of its 15 s waits for a byte (a byte
    # dropped from a block is waited for), so the time allowed grows with them.
    faults = FAULT_RATES.get(kind, 0) * 2 * (size * 1.1 + 500)
    if kind == "stall":
        # On the way of the file, once its first block is out: a stall in the
        # start only delays the start.
        ms, at = rng.randint(2000, 20000), rng.randrange(133, span)
        return kind, f"stall {ms} ms at byte {at}", ["--stall-ba", f"{ms}@{at}"], ms / 1000 + 15
    if kind == "carrier drop":
        at = rng.randrange(span)
        return kind, f"carrier drop at byte {at}", ["--hangup-after-ba", str(at)], 0
    return kind, kind, options, (3 * faults + 1) * 15


def pick_size(rng, max_size):
    edges = [0, 1, 127, 128, 129, 130]
    if rng.random() < 0.25:
        return rng.choice(edges)
    return rng.randint(1, max_size)


# What every block of a file holds somewhere: bytes a receiver must take as
# data, never as the end, a cancel, a block start or flow control.
TRAPS = [b"\x04\x04", b"\x18" * 5, b"\x01", b"\x10", b"\x11", b"\x13"]


def file_with_traps(rng, size):
    data = bytearray(rng.randbytes(size))
    for start in range(0, size, 128):
        block = min(128, size - start)
        for trap in TRAPS:
            if len(trap) <= block:
                at = start + rng.randrange(block - len(trap) + 1)
                data[at:at + len(trap)] = trap
    return bytes(data)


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


def line_seconds(report_path):
    """Seconds from the sender's first byte (B to A) to the end of the run, from
    the line simulator's report; None when it has no such figures."""
    elapsed = first = None
    try:
        with open(report_path) as f:
            for line in f:
                words = line.split()
                if words[:1] == ["ending"]:
                    elapsed = next((float(w[11:]) for w in words if w.startswith("elapsed_ms=")), None)
                if words[:2] == ["carried", "b>a"]:
                    first = next((float(w[9:]) for w in words if w.startswith("first_ms=")), None)
    except FileNotFoundError:
        return None
    if elapsed is None or first is None:
        return None
    return (elapsed - first) / 1000


def crc16(block):
    """XMODEM's CRC-16 (CCITT polynomial, initial value 0)."""
    crc = 0
    for byte in block:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021 if crc & 0x8000 else crc << 1) & 0xFFFF
    return crc


# A block changed in place in at most this many bytes; a byte inserted or
# lost shifts the rest of the block, which differs almost everywhere.
FEW_CHANGES = 4


def check_collision(blockcheck, got, expected):
    """Where an XMODEM file arrived changed, a description when every changed
    block differs in place in a few bytes and still has the block check of
    the block sent: damage the protocol's check cannot show, which any
    receiver must take (two bytes changed by amounts that cancel in the 8-bit
    sum, 1 in 256 of such pairs). None otherwise."""
    if got is None or len(got) != len(expected) or got == expected:
        return None
    check = crc16 if blockcheck == "CRC" else (lambda block: sum(block) % 256)
    changed = []
    for start in range(0, len(expected), 128):
        sent, came = expected[start:start + 128], got[start:start + 128]
        if sent == came:
            continue
        places = [i for i in range(len(sent)) if sent[i] != came[i]]
        if len(places) > FEW_CHANGES or check(sent) != check(came):
            return None
        changed.append(f"block {start // 128 + 1} bytes {','.join(str(i) for i in places)}")
    return f"{blockcheck} of the changed blocks as sent ({'; '.join(changed)})"


def padded(data):
    return data + b"\x1a" * (-len(data) % 128)


def wait_for(path, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if os.path.exists(path):
            return True
        time.sleep(0.02)
    return False


def run_ours(xferpeer, device, args, out_path):
    """Starts one xferpeer on the pty device."""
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


# The byte a gate answers a dropped offer with under --quick-start: no block
# start, end, cancel or flow control, so the receiver takes it as noise.
OFFER_ANSWER = "3f"


def one_transfer(build, row, index, seed, baud, max_size, work, quick_start=False, stop_at=None):
    if stop_at is not None and time.monotonic() >= stop_at:
        # The run's time is up: this transfer is not started, and not counted.
        return None
    rng = random.Random(f"{seed}/{row.group}/{index}")
    size = pick_size(rng, max_size)
    data = file_with_traps(rng, size)
    kind, fault, options, fault_s = fault_plan(rng, index, size)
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
    ours_receives, ours_sends = row.receiver == "ours", row.sender == "ours"

    a = "pty" if ours_receives else "exec:" + row.receiver
    if ours_sends and row.gate:
        start_after, drop = row.gate
        answer = []
        if quick_start:
            start_after, answer = "1", ["--answer", OFFER_ANSWER]
        b = ("exec:" + " ".join([sys.executable, GATE, "--start-after", start_after, "--drop", drop, *answer,
                                 "--status", os.path.join(d, "sender"), "--", xferpeer, "send",
                                 "xmodem", in_path, str(baud)]))
    elif ours_sends:
        b = "pty"
    else:
        b = "exec:" + row.sender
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
    if not wait_for(os.path.join(d, "paths"), 10):
        sim.kill()
        sim.wait()
        return d, kind, fault, {"outcome": "crash/hang", "why": "the line simulator gave no ptys"}
    time.sleep(0.05)
    paths = dict(line.strip().split("=", 1) for line in open(os.path.join(d, "paths")) if "=" in line)

    receiver_rc = sender_rc = None
    recv = send = None
    if ours_receives:
        recv = run_ours(xferpeer, paths["A"], ["receive", row.engine, receive_into, str(baud)],
                        os.path.join(d, "receiver"))
    if ours_sends and not row.gate:
        send = run_ours(xferpeer, paths["B"], ["send", row.engine, in_path, str(baud)], os.path.join(d, "sender"))
    if recv is not None:
        receiver_rc = finish(recv, deadline)
    if send is not None:
        sender_rc = finish(send, deadline)
    # Both our programs ended, so the line ends soon after them; otherwise a
    # peer (or our sender behind the gate) decides when.
    both_ours_ended = ours_receives and ours_sends and not row.gate
    sim_rc = finish(sim, time.monotonic() + 5 if both_ours_ended else deadline)
    if ours_sends and row.gate:
        gate_status = status_fields(os.path.join(d, "sender"))
        sender_rc = int(gate_status["exit"]) if "exit" in gate_status else None
        if sim_rc is None:
            sender_rc = None
    ours_status = status_fields(os.path.join(d, "receiver" if ours_receives else "sender"))

    result = {"mode_ok": ours_status.get("Protocol", "").lower() == row.protocol.lower()
              and ours_status.get("Blockcheck") == row.blockcheck}
    result["seconds"] = time.monotonic() - began
    result["line_seconds"] = line_seconds(os.path.join(d, "report"))
    ours_rcs = [rc for rc, mine in ((receiver_rc, ours_receives), (sender_rc, ours_sends)) if mine]
    # Where lrzsz is one end and ours the other, on a pty of its own, our end's
    # exit is known apart from the line's: lrzsz still going when our end had
    # ended in time is lrzsz's hang, counted apart, and what our end did is
    # judged as in any other transfer. Behind the gate the line's end is our
    # sender's, so there the line's time-out is ours.
    peer_hung = (sim_rc == 2 and not row.reference and not row.gate and not (ours_receives and ours_sends)
                 and ours_rcs and all(rc is not None for rc in ours_rcs))
    result["peer_hung"] = bool(peer_hung)
    if not peer_hung and (sim_rc == 2 or sim_rc is None or any(rc is None for rc in ours_rcs)):
        result.update(outcome="crash/hang", why=f"did not end in time (line simulator {sim_rc}, ours {ours_rcs})")
        return d, kind, fault, result
    if any(rc not in (0, 1) for rc in ours_rcs):
        result.update(outcome="crash/hang", why=f"exit status {ours_rcs}")
        return d, kind, fault, result

    if row.engine in BATCH_ENGINES:
        names = os.listdir(receive_into)
        kept = bool(names)
        got = open(os.path.join(receive_into, names[0]), "rb").read() if len(names) == 1 else None
        expected = data
    else:
        kept = os.path.exists(out_path)
        got = open(out_path, "rb").read() if kept else None
        expected = padded(data)
    if not ours_receives:
        # The far receiver is not ours: what it keeps after a failure is its affair. What is
        # ours is that a send reported as done delivered the file; of the
        # reference row (lrzsz with itself) only the outcome is counted.
        if row.reference:
            good = sim_rc == 0 and got == expected
            collision = sim_rc == 0 and row.engine == "xmodem" and check_collision(row.blockcheck, got, expected)
            if collision:
                result.update(outcome="check collision", why=f"lrzsz kept a changed file: {collision}")
            elif sim_rc == 0 and kept and not good:
                result.update(outcome="corrupt kept", why="lrzsz said done and kept a different file")
            else:
                result.update(outcome="ok" if good else "failed cleanly")
        elif sender_rc == 0:
            good = got == expected
            collision = not good and row.engine == "xmodem" and check_collision(
                ours_status.get("Blockcheck") or row.blockcheck, got, expected)
            if collision:
                result.update(outcome="check collision", why=f"the far receiver took a changed file: {collision}")
            else:
                result.update(outcome="ok" if good else "false ok",
                              why="" if good else "our sender said done; the far receiver kept a different file")
        else:
            result.update(outcome="failed cleanly")
        return d, kind, fault, result
    if receiver_rc == 0:
        if row.engine in BATCH_ENGINES and not kept:
            # The batch ended as done, yet the file it was to carry is missing.
            result.update(outcome="false ok", why="our receiver ended the batch as done without the file")
        elif got != expected:
            collision = row.engine == "xmodem" and check_collision(
                ours_status.get("Blockcheck") or row.blockcheck, got, expected)
            if collision:
                result.update(outcome="check collision", why=f"our receiver took a changed file: {collision}")
            else:
                result.update(outcome="corrupt kept", why=f"kept {len(got) if kept else 'no'} bytes, "
                              f"{len(expected)} expected")
        elif ours_sends and sender_rc != 0:
            # The receiver has the file; the sender missed the last ACK and said so.
            result.update(outcome="ok", note="sender reported a failure")
        else:
            result.update(outcome="ok")
    elif kept and row.engine in BATCH_ENGINES and got == expected:
        # A batch receiver keeps each file once the sender's end of it has
        # matched; the session may still fail after that (a carrier lost
        # before the end of the batch). The file that was kept is whole.
        result.update(outcome="failed cleanly", note="the file was kept whole; the session's end was lost")
    elif kept:
        result.update(outcome="corrupt kept", why="the receive failed and kept a file")
    elif ours_sends and sender_rc == 0:
        result.update(outcome="false ok", why="our sender said done; our receiver failed")
    else:
        result.update(outcome="failed cleanly")
    return d, kind, fault, result


COLUMNS = ["run", "ok", "failed cleanly", "corrupt kept", "crash/hang", "false ok", "check collision", "lrzsz hang"]
BAD = ("corrupt kept", "crash/hang", "false ok")


def reference_of(row, rows):
    return next((r for r in rows if r.group == row.group and r.reference), None)


def percent(ok, run):
    return f"{100 * ok / run:.1f}%" if run else "-"


def success_rates(row, reference, results):
    """The row's share of transfers that went through, and the reference's on
    the same transfers (the same files and seeded lines), as texts."""
    mine = {index: res for (key, index, _), res in results.items() if key == row.key}
    ok = sum(res["outcome"] == "ok" for res in mine.values())
    if reference is None:
        return percent(ok, len(mine)), "-"
    if reference is row:
        return percent(ok, len(mine)), "(itself)"
    theirs = [res for (key, index, _), res in results.items() if key == reference.key and index in mine]
    return percent(ok, len(mine)), percent(sum(res["outcome"] == "ok" for res in theirs), len(theirs))


def print_comparison(rows, results):
    """For each group with a reference row (lrzsz with itself), a table."""
    for name in dict.fromkeys(r.group for r in rows):
        print_group_comparison([r for r in rows if r.group == name and r.beside], results)


def print_group_comparison(group, results):
    """For each kind of fault, the success counts and the mean line seconds of
    the group's rows side by side, and the time of each of our rows over
    lrzsz's on the transfers that both finished."""
    reference = next((r for r in group if r.reference), None)
    if reference is None or len(group) < 2:
        return
    ours = [r for r in group if not r.reference]
    print()
    print("lrzsz side by side (same files, same seeded lines): ok/run, mean seconds from the first block;"
          " time over lrzsz's where both finished")
    heading = "".ljust(22) + "".join(r.name.rjust(30) for r in group) + "".join(
        ("time " + next(w for w in r.name.split() if "->" in w)).rjust(16) for r in ours)
    print(heading)
    for kind, _ in FAULT_KINDS + [("all", None)]:
        cells = []
        for r in group:
            picked = [res for (key, _, k), res in results.items() if key == r.key and (kind == "all" or k == kind)]
            if not picked:
                cells.append("-".rjust(30))
                continue
            done = [res["line_seconds"] for res in picked if res["outcome"] == "ok" and res.get("line_seconds")]
            mean = f"{sum(done) / len(done):.1f} s" if done else "-"
            cells.append(f"{sum(res['outcome'] == 'ok' for res in picked)}/{len(picked)}, {mean}".rjust(30))
        for r in ours:
            ours_total = theirs_total = 0.0
            for (key, index, k), res in results.items():
                if key != r.key or (kind != "all" and k != kind):
                    continue
                other = results.get((reference.key, index, k))
                if (other and res["outcome"] == "ok" and other["outcome"] == "ok" and res.get("line_seconds")
                        and other.get("line_seconds")):
                    ours_total += res["line_seconds"]
                    theirs_total += other["line_seconds"]
            cells.append((f"{ours_total / theirs_total:.2f}x" if theirs_total else "-").rjust(16))
        print(kind.ljust(22) + "".join(cells))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--rows", default=",".join(r.key for r in ROWS))
    parser.add_argument("--count", type=int, default=len(FAULT_KINDS))
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--baud", type=int, default=19200)
    parser.add_argument("--max-size", type=int, default=4096)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--minutes", type=float,
                        help="start no transfer after this many minutes; the table counts those that ran")
    parser.add_argument("--quick-start", action="store_true",
                        help="the gate answers the XMODEM receiver's unwanted offers instead of letting them wait")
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
    if any(r.receiver != "ours" or r.sender != "ours" for r in rows) and not (shutil.which("sx") and shutil.which("rx")):
        print("soak: lrzsz (sx, rx) is not installed", file=sys.stderr)
        return 2
    work = args.keep or tempfile.mkdtemp(prefix="kestrel-soak-")
    os.makedirs(work, exist_ok=True)

    tallies = {r.key: dict.fromkeys(COLUMNS + ["mode"], 0) for r in rows}
    results = {}
    bad = []
    collisions = []
    started = time.monotonic()
    stop_at = started + args.minutes * 60 if args.minutes else None
    # Transfer by transfer, each row in turn, so that a run cut short by
    # --minutes has gone as far in every row.
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        futures = {pool.submit(one_transfer, args.build, r, i, args.seed, args.baud, args.max_size, work,
                               args.quick_start, stop_at): (r, i)
                   for i in range(args.count) for r in rows}
        for future in concurrent.futures.as_completed(futures):
            row, index = futures[future]
            done = future.result()
            if done is None:
                continue
            d, kind, fault, result = done
            results[(row.key, index, kind)] = result
            t = tallies[row.key]
            t["run"] += 1
            t[result["outcome"]] += 1
            t["lrzsz hang"] += result.get("peer_hung", False)
            t["mode"] += result["outcome"] == "ok" and result.get("mode_ok", False)
            line = f"{row.name}: {os.path.basename(d)} [{fault}] {result['outcome']} {result.get('why', '')}"
            line += f" ({result.get('seconds', 0):.0f} s)"
            if result.get("peer_hung"):
                line += " (lrzsz did not end; ours did in time)"
                collisions.append((line, d))
            if result["outcome"] in BAD and not row.reference:
                bad.append((line, d))
            if result["outcome"] == "check collision":
                collisions.append((line, d))
            if (args.verbose or (result["outcome"] in BAD and not row.reference) or result["outcome"] == "check collision"
                    or result.get("peer_hung")):
                print(line, flush=True)

    width = max(len(r.name) for r in rows + [Row("", "total (ours)", "", "", "", "")]) + 2
    ran = [tallies[r.key]["run"] for r in rows]
    print(f"soak: seed {args.seed}, {args.baud} baud, files up to {args.max_size} bytes, "
          f"{args.count} transfers a row (the {len(FAULT_KINDS)} kinds of fault in turn), {args.jobs} at once, "
          f"XMODEM starts {'answered by the gate' if args.quick_start else 'waited out'}, "
          f"{time.monotonic() - started:.0f} s")
    if min(ran) < args.count:
        print(f"stopped after {args.minutes:g} minutes: {min(ran)} to {max(ran)} of {args.count} transfers a row ran")
    extra = ["intended mode", "ok %", "lrzsz ok %"]
    print("".ljust(width) + "".join(c.rjust(16) for c in COLUMNS + extra))
    total = dict.fromkeys(COLUMNS + ["mode"], 0)
    for r in rows:
        t = tallies[r.key]
        rates = success_rates(r, reference_of(r, rows), results)
        print(r.name.ljust(width) + "".join(str(t[c]).rjust(16) for c in COLUMNS + ["mode"])
              + "".join(rate.rjust(16) for rate in rates))
        if r.reference:
            continue
        for c in total:
            total[c] += t[c]
    print("total (ours)".ljust(width) + "".join(str(total[c]).rjust(16) for c in COLUMNS + ["mode"])
          + percent(total["ok"], total["run"]).rjust(16))
    print(f"(ok %: the share that went through; lrzsz ok %: lrzsz with itself on the same files and seeded "
          f"lines, the row's group reference; WXmodem and SEAlink, which lrzsz does not speak, stand beside "
          f"XMODEM-CRC's)")
    print_comparison(rows, results)

    # Damage the block check cannot show fails no row: no receiver could have
    # refused it. Each is named, so that it can be looked at.
    for line, d in collisions:
        print(f"NOTE {line} (kept in {d})")
    failed = False
    for line, d in bad:
        print(f"FAIL {line} (kept in {d})")
        failed = True
    # The faults may push a start into another mode now and then, but a row
    # whose transfers mostly went through in some other protocol has not
    # tested its own.
    for r in rows:
        t = tallies[r.key]
        if not r.reference and t["ok"] and t["mode"] * 2 < t["ok"]:
            print(f"FAIL {r.name}: only {t['mode']} of {t['ok']} transfers that went through ran "
                  f"{r.protocol}/{r.blockcheck}")
            failed = True
    if not args.keep and not failed:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
