#!/usr/bin/env python3
"""A transfer through the built-in modem: our engine in xferpeer on the modem
(KESTREL_COM1=modem) dials the test BBS on the loopback, whose command is the
far end: lrzsz for XMODEM-CRC, ZMODEM and YMODEM (sx/rx, sz/rz, sb/rb on the
BBS's pipes), our own engine (xferpeer on a pty bridged to the call) for
WXmodem and SEAlink. The data carry every byte value, runs of 0xFF (doubled by
telnet), CR before NUL and "+++", and for ZMODEM runs of ZDLE, XON and XOFF:
every file must arrive byte-exact (XMODEM: up to the 0x1A padding).

  modem_transfer.py TELNETPEER XFERPEER BRIDGE xmodem-crc|wxmodem|sealink|zmodem|ymodem download|upload
"""
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time


def line_data(size, seed):
    rng = random.Random(seed)
    data = bytearray(range(256)) + b"\xff" * 300
    data += b"\r\0\r\n\r+++" * 100
    data += b"\x18" * 64 + b"\x11\x13" * 64 + b"@\r" * 64 + b"**\x18B00000000000000\r\x8a\x11" * 4
    while len(data) < size:
        data.append(rng.getrandbits(8))
    return bytes(data[:size])


def main():
    telnetpeer, xferpeer, bridge = (os.path.realpath(a) for a in sys.argv[1:4])
    protocol, direction = sys.argv[4], sys.argv[5]
    lrzsz = protocol in ("xmodem-crc", "zmodem", "ymodem")
    if lrzsz and not (shutil.which("sx") and shutil.which("sz")):
        print("lrzsz (sx, rx) is not installed; ./check installs it")
        return 77  # skipped
    download = direction == "download"
    with tempfile.TemporaryDirectory() as work:
        local, remote = os.path.join(work, "local"), os.path.join(work, "remote")
        os.mkdir(local)
        os.mkdir(remote)
        send_dir, receive_dir = (remote, local) if download else (local, remote)
        batch = protocol in ("sealink", "zmodem", "ymodem")
        if batch:
            files = {"empty.dat": b"", "one.txt": b"x", "lines.bin": line_data(20000 + 5, 1)}
        else:
            files = {"data.bin": line_data(24000 + 77, 2)}
        for name, data in files.items():
            with open(os.path.join(send_dir, name), "wb") as f:
                f.write(data)
        engine = protocol if batch else "xmodem"
        send_args = ["send", engine] + list(files)
        receive_args = ["receive", engine, "." if batch else "got.bin"]

        # The far end, behind the test BBS.
        if protocol == "xmodem-crc":
            far = "sx -q data.bin" if download else "rx -q -c got.bin"
        elif protocol == "zmodem":
            far = "sz -q " + " ".join(files) if download else "rz -q"
        elif protocol == "ymodem":
            far = "sb -q " + " ".join(files) if download else "rb -q"
        else:
            far = " ".join(["python3", bridge, xferpeer] + (send_args if download else receive_args))
        bbs = subprocess.Popen([telnetpeer, "--once", "--exec", f"cd '{remote}' && exec {far} 2>>far.log"],
                               stdout=subprocess.PIPE, text=True)
        try:
            listening = bbs.stdout.readline()
            match = re.search(r"listening on (127\.0\.0\.1:\d+)", listening)
            if not match:
                print("FAIL: the test BBS did not listen:", listening)
                return 1
            ours = subprocess.run([xferpeer, "--dial", match.group(1)] + (receive_args if download else send_args),
                                  cwd=local, env=dict(os.environ, KESTREL_COM1="modem"),
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=300)
            print(f"== ours (exit {ours.returncode})")
            print(ours.stdout)
            end = time.monotonic() + 30
            while bbs.poll() is None and time.monotonic() < end:
                time.sleep(0.1)
        finally:
            if bbs.poll() is None:
                bbs.terminate()
                bbs.wait()
        if os.path.exists(os.path.join(remote, "far.log")):
            print("== far end")
            print(open(os.path.join(remote, "far.log"), errors="replace").read())

        failures = []
        if ours.returncode != 0:
            failures.append(f"our side exited {ours.returncode}")
        wanted = {"xmodem-crc": "Xmodem|XMODEM", "wxmodem": "WXmodem", "sealink": "Sealink", "zmodem": "Zmodem",
                  "ymodem": "Ymodem"}[protocol]
        if not re.search(rf"^Protocol: ({wanted})$", ours.stdout, re.M):
            failures.append(f"our side did not run {protocol}")
        if protocol == "xmodem-crc" and not re.search(r"^Blockcheck: CRC$", ours.stdout, re.M):
            failures.append("not CRC")
        for name, data in files.items():
            got_name = name if batch else "got.bin"
            path = os.path.join(receive_dir, got_name)
            if not os.path.exists(path):
                failures.append(f"{got_name} did not arrive")
                continue
            got = open(path, "rb").read()
            expected = data if batch else data + b"\x1a" * (-len(data) % 128)
            if got != expected:
                at = next((i for i, (a, b) in enumerate(zip(got, expected)) if a != b), min(len(got), len(expected)))
                failures.append(f"{got_name}: {len(got)} bytes, {len(expected)} expected, first difference at {at}")
        for failure in failures:
            print("FAIL:", failure)
        if failures:
            return 1
        print(f"OK: {protocol} {direction}, {len(files)} file(s) byte-exact through the modem")
        return 0


if __name__ == "__main__":
    sys.exit(main())
