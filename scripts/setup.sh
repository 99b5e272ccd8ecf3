# Shared by the commands in scripts/ (sourced, not run): installs the Debian
# packages that are missing, configures and builds the MinGW-w64 preset, and
# gives the commands what they need to run Wine in the prefix that lives in
# the build tree. The argument says what the command needs:
#   run    the build alone (scripts/run, scripts/cameras, scripts/bench): the
#          build's packages, no npm, and the build's output only if it fails
#   test   (the default) the build and the test suite's tools
set -euo pipefail

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=$source_dir/build/mingw
purpose=${1:-test}

packages=(cmake ninja-build g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 googletest
  python3
  dpkg-dev)  # unpacks libyuv's source package
if [ "$purpose" = test ]; then
  packages+=(clang-format clang-tidy
    clang)  # the second compiler, for the mingw-clang preset
  # The Python package's tests and wheel, with Debian's Python: no package index.
  packages+=(python3-pytest python3-build python3-setuptools python3-wheel python3-mypy)
  # A Python test that hangs ends its suite at once, with every thread's stack.
  packages+=(python3-pytest-timeout)
  # NumPy only for the tests and examples that show a feed taking its arrays.
  packages+=(python3-numpy)
  # The release's MSI (wixl, and olefile to date it), the tools that read it
  # back (msitools), and makensis for the packages' installer include.
  packages+=(wixl python3-olefile msitools nsis)
  # The signed release's test and the doctor's signature cases: a throwaway CA
  # and certificate, and the signer.
  packages+=(openssl osslsigncode)
  # The README's example producer of scripts/watch, which its test runs.
  packages+=(ffmpeg)
fi
# The release signs with osslsigncode where the environment names a certificate.
if [ -n "${QUILLMERE_SIGNING_PFX:-}" ]; then
  packages+=(osslsigncode)
fi
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q ' installed$' ||
    missing+=("$package")
done
# The Node package's: by command, since a Node from elsewhere brings its own npm.
if [ "$purpose" = test ]; then
  command -v node >/dev/null && command -v npm >/dev/null || missing+=(nodejs npm)
fi
if ((${#missing[@]})); then
  echo "Installing ${missing[*]}" >&2
  as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  "${as_root[@]}" apt-get update -qq
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The Node package's development tools, as package-lock.json pins them.
# One of them is Windows' own node.exe, for its tests under Wine: npm refuses
# a package of another system unless forced (the lock file's hashes still
# hold).
node_package=$source_dir/bindings/node
if [ "$purpose" = test ] &&
  [ ! "$node_package/node_modules/.package-lock.json" -nt "$node_package/package-lock.json" ]; then
  (cd "$node_package" && npm ci --force --no-audit --no-fund --no-update-notifier --loglevel=error)
fi

# libyuv, the converter and scaler the feed links, from Debian's sources.
"$source_dir/scripts/fetch_libyuv.sh"

cd "$source_dir"
cmake --preset mingw >/dev/null
if [ "$purpose" = test ]; then
  cmake --build --preset mingw
else
  # One line when the build does more than find it has nothing to do, and
  # the build's output only if it fails.
  build_log=$build_dir/build.log
  : >"$build_log"
  keep_quiet() {
    local line announced=
    while IFS= read -r line; do
      printf '%s\n' "$line" >>"$build_log"
      if [ -z "$announced" ] && [[ ! $line =~ ^(\[[0-9]+/[0-9]+\]\ Re-checking\ globbed\ directories\.\.\.|ninja:\ no\ work\ to\ do\.)$ ]]; then
        echo "Building Quillmere in build/mingw (the first time takes a few minutes)" >&2
        announced=1
      fi
    done
  }
  if ! cmake --build --preset mingw 2>&1 | keep_quiet; then
    cat "$build_log" >&2
    echo "The build failed; its output is above and in $build_log" >&2
    exit 1
  fi
fi

cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build_dir/CMakeCache.txt"; }
wine=$(cache_value QUILLMERE_WINE)
wineserver=$(cache_value QUILLMERE_WINESERVER)
export WINEPREFIX=$build_dir/wine WINEDEBUG=-all
# Wine keeps every section, the shared memory the feed's frames cross, in a
# file of its server's folder under TMPDIR (/tmp when unset). On a disk the
# kernel writes those files back whenever dirty memory runs high, as it does
# while other builds run, and the next write to each page written back
# faults and can wait for the disk: a 3840x2160 feed writes 45 MB of
# sections a frame, and lost frames to it. A tmpfs is never written back.
# The server and every Wine program must agree on TMPDIR, or a program would
# not find its prefix's server and would start a second one; so it is set
# here, for everything the commands and the tests start.
if [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ] && [ -w /dev/shm ]; then
  export TMPDIR=/dev/shm
fi

# Wine's server outlives its last program, holding open any terminal or pipe
# it inherited; one started here inherits none of ours. Starting it, with
# the prefix's services, takes a second or more (a new prefix several), so
# the commands that run many programs keep it up with -p until stop_wine.
# The server needs the prefix's folder to exist; wineboot fills it in.
start_wine_server() {
  mkdir -p "$WINEPREFIX"
  "$wineserver" "$@" </dev/null >/dev/null 2>&1 || true  # up already: fine
}

# Runs a Windows program under Wine without address randomisation, as the
# tests do (see cmake/Wine.cmake): with it, one start in thousands fails.
run_wine() { setarch --addr-no-randomize "$wine" "$@"; }

# Mono and Gecko are declined: a headless start would only fail to fetch them.
boot_wine() { WINEDLLOVERRIDES='mscoree,mshtml=' run_wine wineboot -i </dev/null >/dev/null 2>&1; }

stop_wine() {
  "$wineserver" -k || true
  timeout 60 "$wineserver" -w || true
}

# The tests' prefixes: the main one, the doctor's (its tests change the
# system they run on), the feed's (its source registered in it) and the
# installers' (their tests install and uninstall in it). Each is
# booted before ctest and kept up until it ends: a server left to time out
# between two tests that use it would be gone when the second starts.
test_prefixes=("$WINEPREFIX" "$build_dir/wine-doctor" "$build_dir/wine-feed" "$build_dir/wine-installers")
# Booted side by side. The boot that makes a prefix leaves it without the RPC
# service, which cannot then be started until the server restarts: every
# program that opens a desktop (regsvr32, for one) would wait 10 s for it,
# twice in each registration test. So a new prefix is booted a second time.
boot_test_prefixes() {
  local prefix
  for prefix in "${test_prefixes[@]}"; do
    (
      export WINEPREFIX=$prefix
      made=
      [ -e "$prefix/system.reg" ] || made=1
      start_wine_server -p
      boot_wine
      if [ -n "$made" ]; then
        stop_wine >/dev/null 2>&1
        start_wine_server -p
        boot_wine
      fi
    ) &
  done
  wait
}
stop_test_prefixes() {
  local prefix
  for prefix in "${test_prefixes[@]}"; do
    WINEPREFIX=$prefix stop_wine
  done
}

# One line for the ends by Wine that the run's tests took as their programs'
# own (SIGKILL or SIGSEGV of wine64 after the program had passed or
# returned, and a line of Wine's client's own on a host's standard error;
# see tests/winehost.py): how many, of which kind, and where, so that a rise
# in them is seen. More than wine_ends_allowed fails the run:
# they are rare, and many mean something has changed.
wine_ends_allowed=10
report_wine_ends() {
  local notes=$1 count
  count=$(wc -l <"$notes")
  if ((count == 0)); then
    echo "Wine's ends taken as passes: none"
    return 0
  fi
  local signals where
  signals=$(cut -d' ' -f1 "$notes" | sort | uniq -c | awk '{printf "%s%s %s", sep, $1, $2; sep=", "}')
  where=$(sort "$notes" | uniq -c | awk '{n=$1; $1=""; printf "%s%s%s", sep, substr($0, 2), (n > 1 ? " (" n "x)" : ""); sep="; "}')
  echo "Wine's ends taken as passes: $count ($signals; at most $wine_ends_allowed allowed): $where"
  ((count <= wine_ends_allowed)) ||
    { echo "More of Wine's ends than allowed: the run fails" >&2; return 1; }
}
