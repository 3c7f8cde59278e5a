#!/usr/bin/env bash
# One XMODEM transfer between our engine (xferpeer, on a pty) and lrzsz (sx or
# rx, on pipes) over the line simulator.
#   xmodem_interop.sh LINESIM XFERPEER to-us|to-us-1k|from-us crc|checksum SIZE BAUD
#                     [random|traps [LINESIM-OPTION...]]
# to-us-1k is sx -k, which sends a 1K block whenever more than 896 bytes are
# left (so from a file of 897 bytes on): our receiver refuses them, so such a
# file must fail cleanly (failure, no file kept); a smaller one goes through. A
# "traps" file holds in each of its blocks what a receiver must never take for
# a control byte (04 04, a run of CAN, SOH, DLE, XON, XOFF). Given line faults,
# a transfer may also fail, but only cleanly: our receiver keeps no file, our
# sender says done only when rx has the file. Otherwise it passes when every
# byte arrives and the only difference is the 0x1A padding to a whole block.
set -euo pipefail
linesim=$(realpath "$1") xferpeer=$(realpath "$2") direction=$3 mode=$4 size=$5 baud=$6
content=${7:-random}
shift $(( $# < 7 ? $# : 7 ))
faults=("$@")
soak=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../tools/soak" && pwd)
work=$(mktemp -d)
# The simulator writes its report as it ends: it is waited for before the
# directory goes, or the removal can race with that last write.
trap 'kill "$simpid" 2>/dev/null || true; wait "$simpid" 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"
# Seeded, the same every run for a given size.
python3 - "$size" "$content" "$soak" > in.bin <<'PY'
import random, sys
size, content = int(sys.argv[1]), sys.argv[2]
sys.path.insert(0, sys.argv[3])
from soak import file_with_traps
r = random.Random(size)
sys.stdout.buffer.write(file_with_traps(r, size) if content == "traps" else r.randbytes(size))
PY
case "$direction" in
  to-us) peer="sx -q in.bin"; ours=(receive xmodem "$work/out.bin") ;;
  to-us-1k) peer="sx -q -k in.bin"; ours=(receive xmodem "$work/out.bin") ;;
  from-us)
    flag=""; [ "$mode" = crc ] && flag="-c"
    peer="rx -q $flag out.bin"  # rx refuses a path with a directory in it
    ours=(send xmodem "$work/in.bin") ;;
  *) echo "usage: xmodem_interop.sh LINESIM XFERPEER to-us|to-us-1k|from-us ..." >&2; exit 64 ;;
esac
"$linesim" --baud "$baud" "${faults[@]}" --a pty --b "exec:$peer" --paths-file paths --report report \
  --timeout 3000 > /dev/null 2>&1 &
simpid=$!
for _ in $(seq 100); do [ -f paths ] && break; sleep 0.05; done
tty=$(sed -n 's/^A=//p' paths)
set +e
KESTREL_COM1=$tty "$xferpeer" "${ours[@]}" "$baud" > status 2>&1
ours_rc=$?
wait "$simpid"
sim_rc=$?
set -e
cat status report
[ "$ours_rc" -le 1 ] || { echo "FAIL: our side exited $ours_rc"; exit 1; }
[ "$sim_rc" -ne 2 ] || { echo "FAIL: the line simulator timed out"; exit 1; }

if [ "$direction" = to-us-1k ] && [ "$size" -gt 896 ]; then
  [ "$ours_rc" -eq 1 ] || { echo "FAIL: 1K blocks reported as received"; exit 1; }
  [ ! -e out.bin ] || { echo "FAIL: the refused receive kept a file"; exit 1; }
  grep -q "^Last Message: Max Errors Exceeded$" status || { echo "FAIL: not ended at the error limit"; exit 1; }
  echo "OK: 1K blocks refused, no file kept"
  exit 0
fi
if [ "$ours_rc" -ne 0 ]; then
  [ "${#faults[@]}" -gt 0 ] || { echo "FAIL: our side exited $ours_rc on a clean line"; exit 1; }
  if [ "$direction" != from-us ]; then
    [ ! -e out.bin ] || { echo "FAIL: a failed receive kept a file"; exit 1; }
  fi
  echo "OK: failed cleanly on the faulty line"
  exit 0
fi
[ "$sim_rc" -eq 0 ] || [ "${#faults[@]}" -gt 0 ] || { echo "FAIL: lrzsz or the line simulator exited $sim_rc"; exit 1; }
# sx answers our 'C', so it always sends CRC blocks; an empty file carries no
# block and so no block check.
expected_check=CRC; [ "$mode" = checksum ] && expected_check=Checksum
if [ "$size" -ne 0 ] || [ "$direction" = from-us ]; then
  grep -q "^Blockcheck: $expected_check\$" status || { echo "FAIL: not $expected_check"; exit 1; }
fi
python3 - "$size" <<'PY'
import sys
size = int(sys.argv[1])
data = open("in.bin", "rb").read()
got = open("out.bin", "rb").read()
padded = data + b"\x1a" * (-len(data) % 128)
if got != padded:
    print(f"FAIL: {len(got)} bytes arrived, {len(padded)} expected; first difference at "
          f"{next((i for i, (a, b) in enumerate(zip(got, padded)) if a != b), min(len(got), len(padded)))}")
    sys.exit(1)
print(f"OK: {size} bytes arrived as {len(got)}")
PY
