#!/usr/bin/env bash
# Runs a link command for the mingw-clang preset and passes its output on,
# all but one kind of line. Clang emits the C++ library's type names and type
# descriptors (.rdata$_ZTS..., .rdata$_ZTI...) unpadded; GCC, which built
# libstdc++.a, pads them to 16 bytes and marks them "same size". The linker
# keeps the first copy, clang's, which is the same bytes but for the padding,
# and warns once for each of the library's: 27 lines for the test driver
# alone, with nothing to fix in this project's code. Exactly those lines are
# dropped; every other line and the exit status are the linker's.
exec 3>&1
status=0
errors=$("$@" 2>&1 1>&3) || status=$?
exec 3>&-
pattern="^[^ ]*/libstdc\\+\\+\\.a\\([^)]+\\): duplicate section \`\\.rdata\\\$_ZT[SI][^']*' has different size\$"
if [ -n "$errors" ]; then
  grep -v -E "$pattern" <<<"$errors" >&2 || true
fi
exit $status
