# Shared set-up of ./kestrel, ./check and the scripts that build a tree (fuzz/run,
# tools/soak/run, bench/run): makes sure the packages a build needs are installed,
# then configures and builds a tree.
# Sourced, not run: it defines functions and changes nothing until they are called.

# Packages the program itself needs to build: all that ./kestrel asks for. libvterm (the
# VT100/xterm emulator library of Neovim and Vim) does the ANSI terminal's parsing and screen.
KESTREL_BUILD_PACKAGES=(cmake ninja-build g++ pkg-config libncurses-dev libvterm-dev)
# Packages the transfers over the line simulator need: lrzsz as an outside XMODEM
# peer, python3 for the soak, the benchmark's transfer table and the two-program
# tests; and the benchmark's: picocom, the pass-through terminal that Kestrel's
# display, latency and idle cost are measured beside, and strace, which counts
# the system calls of a transfer.
KESTREL_PEER_PACKAGES=(lrzsz python3 picocom strace)
# Packages the tests need besides those: GoogleTest and tmux for the end-to-end tests,
# strace to see the break the program holds on a tty (a pty carries none to its far end).
KESTREL_TEST_PACKAGES=(libgtest-dev libgmock-dev tmux strace "${KESTREL_PEER_PACKAGES[@]}")
# Packages the fuzz targets need: clang, and its libFuzzer and sanitizer runtimes.
KESTREL_FUZZ_PACKAGES=(clang libclang-rt-14-dev)

# The program's own tree, build/, and how it is configured: ./kestrel runs the
# program from it, and the soak and the benchmark measure the program it holds.
# They share the options so that none of them makes the others reconfigure it.
KESTREL_PROGRAM_OPTIONS=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_TESTS=OFF)

kestrel_missing_packages() {
  local pkg missing=()
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  echo "${missing[@]}"
}

# kestrel_require_packages PKG... : installs what is missing when run as root,
# otherwise names the exact command to run and fails.
kestrel_require_packages() {
  local missing
  missing=$(kestrel_missing_packages "$@")
  [ -z "$missing" ] && return 0
  if ! command -v apt-get >/dev/null 2>&1; then
    echo "kestrel: these packages are missing and this is not a Debian system: $missing" >&2
    return 1
  fi
  if [ "$(id -u)" -eq 0 ]; then
    echo "kestrel: installing $missing" >&2
    DEBIAN_FRONTEND=noninteractive apt-get update -qq >&2 &&
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing >&2
  else
    echo "kestrel: the build needs packages that are not installed. Run:" >&2
    echo "  sudo apt-get install $missing" >&2
    return 1
  fi
}

# kestrel_configure SOURCE_DIR BUILD_DIR [cmake options...] : configures the tree
# when it is new or was configured with other options (or other CC and CXX). A
# reconfiguration starts from an empty cache, as cmake --fresh does: an option
# left off this time falls back to its default instead of keeping the value an
# earlier configuration gave it.
kestrel_configure() {
  local src=$1 dir=$2
  shift 2
  local stamp=$dir/kestrel-configuration
  local wanted
  wanted=$(printf '%s\n' "CC=${CC:-}" "CXX=${CXX:-}" "$@")
  if [ -f "$dir/build.ninja" ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$wanted" ]; then
    return 0
  fi
  if [ -f "$dir/CMakeCache.txt" ]; then
    echo "kestrel: $dir was configured with other options; configuring it afresh" >&2
    rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
  fi
  rm -f "$stamp"
  cmake -S "$src" -B "$dir" -G Ninja "$@" >&2 || return 1
  printf '%s\n' "$wanted" > "$stamp"
}

# kestrel_build SOURCE_DIR BUILD_DIR [cmake options...] : kestrel_configure, then
# builds every target of the tree.
kestrel_build() {
  kestrel_configure "$@" || return 1
  cmake --build "$2" >&2
}
