#!/bin/sh
# Runs Windows' own node.exe under Wine, for the Node package's tests:
#   windows_node.sh WINE64 NODE.EXE SCRATCH ARGS...
# Its output goes to files, printed once it has ended, and its exit status
# is kept: node.exe fails with EBADF writing to a Unix pipe, which is what
# ctest gives it.
set -u
wine=$1 node=$2 scratch=$3
shift 3

# Node refuses to start on Windows 7, which is what Wine reports by default;
# node.exe alone is told it runs on Windows 10.
if ! "$wine" reg add 'HKCU\Software\Wine\AppDefaults\node.exe' /v Version /d win10 /f \
    </dev/null >/dev/null 2>&1; then
  echo "cannot set the Windows version for node.exe in $WINEPREFIX" >&2
  exit 1
fi

mkdir -p "$scratch"
output=$(mktemp -d "$scratch/windows-node.XXXXXX") || exit 1
trap 'rm -rf "$output"' EXIT
"$wine" "$node" "$@" </dev/null >"$output/stdout" 2>"$output/stderr"
status=$?
cat "$output/stdout"
cat "$output/stderr" >&2
exit $status
