#!/usr/bin/env bash
# Compiles the Windows build's binding (native/addon.cc and the delay-load
# hook) with both mingw-w64 cross compilers, 32- and 64-bit, against
# mingw's windows.h, nan, and the Node.js headers in each directory given
# (an include/node), warnings as errors. Syntax only: a nan addon cannot be
# linked for Windows here, since node.exe exports its C++ API under MSVC's
# names. Each header set gets the C++ standard it asks for, as the module's
# build gives it.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
nan=$(cd "$root" && node -p "require('path').dirname(require.resolve('nan/nan.h'))")
status=0
for include in "$@"; do
  std=c++17
  grep -q 'C++20 or later required' "$include/v8config.h" && std=c++20
  version=$(sed -n 's/^#define NODE_\(MAJOR\|MINOR\|PATCH\)_VERSION \([0-9]*\).*/\2/p' \
    "$include/node_version.h" | paste -sd.)
  for cxx in i686-w64-mingw32-g++-posix x86_64-w64-mingw32-g++-posix; do
    if "$cxx" -fsyntax-only -std="$std" -Wall -Wextra -Wshadow \
      -Wno-missing-field-initializers -Werror -DUNICODE -D_UNICODE \
      -DBUILDING_NODE_EXTENSION -DNODE_GYP_MODULE_NAME=binding \
      -isystem "$include" -isystem "$nan" -I "$root/native" -I "$root/shared" \
      "$root/native/addon.cc" "$root/native/delay_load_hook.cc"; then
      echo "binding: compiles with $cxx against Node $version ($std)"
    else
      echo "binding: does not compile with $cxx against Node $version ($std)" >&2
      status=1
    fi
  done
done
exit "$status"
