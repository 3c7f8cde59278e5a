#!/usr/bin/env bash
# One XMODEM transfer between our engine (xferpeer, on a pty) and lrzsz (sx or
# rx, on pipes) over the line simulator. Passes when every byte arrives and
# the only difference is the 0x1A padding to a whole block.
#   xmodem_interop.sh LINESIM XFERPEER to-us|from-us crc|checksum SIZE BAUD
set -euo pipefail
linesim=$(realpath "$1") xferpeer=$(realpath "$2") direction=$3 mode=$4 size=$5 baud=$6
work=$(mktemp -d)
# The simulator writes its report as it ends: it is waited for before the
# directory goes, or the removal can race with that last write.
trap 'kill "$simpid" 2>/dev/null || true; wait "$simpid" 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"
# Seeded random binary, the same every run for a given size.
python3 -c "import random,sys; r=random.Random($size); sys.stdout.buffer.write(bytes(r.getrandbits(8) for _ in range($size)))" > in.bin
if [ "$direction" = to-us ]; then
  peer="sx -q in.bin"
  ours=(receive xmodem "$work/out.bin")
else
  flag=""; [ "$mode" = crc ] && flag="-c"
  peer="rx -q $flag out.bin"  # rx refuses a path with a directory in it
  ours=(send xmodem "$work/in.bin")
fi
"$linesim" --baud "$baud" --a pty --b "exec:$peer" --paths-file paths --report report --timeout 3000 \
  > /dev/null 2>&1 &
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
[ "$ours_rc" -eq 0 ] || { echo "FAIL: our side exited $ours_rc"; exit 1; }
[ "$sim_rc" -eq 0 ] || { echo "FAIL: lrzsz or the line simulator exited $sim_rc"; exit 1; }
# sx answers our 'C', so it always sends CRC blocks; an empty file carries no
# block and the mode is whichever start its EOT happened to answer.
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
