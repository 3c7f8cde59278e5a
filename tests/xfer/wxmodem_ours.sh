#!/usr/bin/env bash
# Our WXmodem sender to our receiver, two xferpeers over the line simulator.
# Passes when the file arrives identical up to the padding, or when the
# receive failed and left no file: never a corrupt file kept.
#   wxmodem_ours.sh LINESIM XFERPEER DELAY_MS CORRUPT_RATE SEED SIZE
set -euo pipefail
linesim=$(realpath "$1") xferpeer=$(realpath "$2") delay=$3 corrupt=$4 seed=$5 size=$6
work=$(mktemp -d)
# The simulator writes its report as it ends: it is waited for before the
# directory goes, or the removal can race with that last write.
trap 'kill "$simpid" 2>/dev/null || true; wait "$simpid" 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"
python3 -c "import random,sys; r=random.Random($seed); sys.stdout.buffer.write(bytes(r.getrandbits(8) for _ in range($size)))" > in.bin
"$linesim" --baud 9600 --delay-ms "$delay" --seed "$seed" --corrupt "$corrupt" --a pty --b pty \
  --paths-file paths --report report --timeout 1200 > /dev/null 2>&1 &
simpid=$!
for _ in $(seq 100); do [ -f paths ] && break; sleep 0.05; done
a=$(sed -n 's/^A=//p' paths) b=$(sed -n 's/^B=//p' paths)
set +e
KESTREL_COM1=$a "$xferpeer" receive xmodem "$work/out.bin" > receiver 2>&1 &
recvpid=$!
KESTREL_COM1=$b "$xferpeer" send xmodem "$work/in.bin" > sender 2>&1
send_rc=$?
wait "$recvpid"
recv_rc=$?
set -e
kill "$simpid" 2>/dev/null || true
echo "== receiver (exit $recv_rc)"; cat receiver
echo "== sender (exit $send_rc)"; cat sender
grep -q "^Protocol: WXmodem$" receiver || { echo "FAIL: not WXmodem"; exit 1; }
if [ "$recv_rc" -ne 0 ]; then
  [ ! -e out.bin ] || { echo "FAIL: a failed receive kept a file"; exit 1; }
  echo "OK: the receive failed and kept no file"
  exit 0
fi
python3 - <<'PY'
import sys
data = open("in.bin", "rb").read()
got = open("out.bin", "rb").read()
if got != data + b"\x1a" * (-len(data) % 128):
    print("FAIL: the file kept differs"); sys.exit(1)
print(f"OK: {len(data)} bytes arrived as {len(got)}")
PY
