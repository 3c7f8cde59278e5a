# Shared set-up of ./kestrel and ./check: makes sure the packages the build (and, for
# ./check, the tests) need are installed, then configures and builds a tree.
# Sourced, not run: it defines functions and changes nothing until they are called.

# Packages the program itself needs to build. libvterm (the VT100/xterm emulator library of
# Neovim and Vim) does the ANSI terminal's parsing and screen.
KESTREL_BUILD_PACKAGES=(cmake ninja-build g++ pkg-config libncurses-dev libvterm-dev libgtest-dev libgmock-dev)
# Packages only the tests need: tmux for the end-to-end tests, lrzsz as an outside XMODEM peer,
# python3 for the soak and two-program scripts.
KESTREL_TEST_PACKAGES=(tmux lrzsz python3)
# Packages the fuzz targets need: clang, and its libFuzzer and sanitizer runtimes.
KESTREL_FUZZ_PACKAGES=(clang libclang-rt-14-dev)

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

# kestrel_build SOURCE_DIR BUILD_DIR [cmake options...] : configures once, then builds.
kestrel_build() {
  local src=$1 dir=$2
  shift 2
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$src" -B "$dir" -G Ninja "$@" >&2 || return 1
  fi
  cmake --build "$dir" >&2
}
