#!/usr/bin/env bash
# Throughput of the XMODEM family over the line simulator at 9600 baud (960
# bytes a second), one-way delays of 0, 100 and 300 ms, all runs side by side.
# Prints one table: file bytes a second as a share of the line's 960.
#   bench/xfer/xfer_bench.sh BUILD_DIR [SIZE]
# A row is a name and a function that runs one transfer in the current
# directory (in.bin to out.bin) and prints the line simulator's elapsed ms;
# another protocol adds its row to ROWS.
set -euo pipefail
build=$(realpath "$1") size=${2:-32768}
linesim=$build/tools/linesim/linesim xferpeer=$build/tools/xferpeer/xferpeer

elapsed() { sed -n 's/.*elapsed_ms=\([0-9.]*\).*/\1/p' report; }

with_pty_a() {  # with_pty_a DELAY PEER_COMMAND OUR_ARGS... : ours on pty A, the peer on pipes
  local delay=$1 peer=$2; shift 2
  "$linesim" --baud 9600 --delay-ms "$delay" --a pty --b "exec:$peer" --paths-file paths --report report \
    --timeout 900 > /dev/null 2>&1 & local sim=$!
  for _ in $(seq 100); do [ -f paths ] && break; sleep 0.05; done
  KESTREL_COM1=$(sed -n 's/^A=//p' paths) "$xferpeer" "$@" 9600 > /dev/null 2>&1 || true
  wait "$sim" || true
  elapsed
}
row_xmodem_crc() { with_pty_a "$1" "rx -q -c out.bin" send xmodem "$PWD/in.bin"; }
row_wxmodem() {
  "$linesim" --baud 9600 --delay-ms "$1" --a pty --b pty --paths-file paths --report report \
    --timeout 900 > /dev/null 2>&1 & local sim=$!
  for _ in $(seq 100); do [ -f paths ] && break; sleep 0.05; done
  KESTREL_COM1=$(sed -n 's/^A=//p' paths) "$xferpeer" receive xmodem "$PWD/out.bin" 9600 > /dev/null 2>&1 &
  local recv=$!
  KESTREL_COM1=$(sed -n 's/^B=//p' paths) "$xferpeer" send xmodem "$PWD/in.bin" 9600 > /dev/null 2>&1 || true
  wait "$recv" || true
  kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true
  elapsed
}
row_lrzsz() {
  "$linesim" --baud 9600 --delay-ms "$1" --a "exec:sx -q in.bin" --b "exec:rx -q -c out.bin" \
    --report report --timeout 900 > /dev/null 2>&1 || true
  elapsed
}
ROWS=("XMODEM-CRC (ours to rx -c):row_xmodem_crc" "WXmodem (ours to ours):row_wxmodem"
      "lrzsz sx to rx -c:row_lrzsz")
DELAYS=(0 100 300)

top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
head -c "$size" /dev/urandom > "$top/in.bin"
for r in "${!ROWS[@]}"; do
  for d in "${DELAYS[@]}"; do
    dir=$top/$r-$d; mkdir -p "$dir"; cp "$top/in.bin" "$dir/"
    (cd "$dir" && "${ROWS[$r]##*:}" "$d" > ms 2>/dev/null; cmp -s <(head -c "$size" out.bin) in.bin || echo bad > ms) &
  done
done
wait
printf "%-28s" "file bytes/s / 960 B/s"; for d in "${DELAYS[@]}"; do printf "%10s" "${d} ms"; done; echo
for r in "${!ROWS[@]}"; do
  printf "%-28s" "${ROWS[$r]%%:*}"
  for d in "${DELAYS[@]}"; do
    ms=$(cat "$top/$r-$d/ms")
    if [ -z "$ms" ] || [ "$ms" = bad ]; then printf "%10s" "failed"; continue; fi
    printf "%9.1f%%" "$(python3 -c "print(100 * $size / ($ms / 1000) / 960)")"
  done
  echo
done
