#!/usr/bin/env bash
# Cross-builds the Windows routines and the conformance program with
# mingw-w64, for 64-bit Windows in build/wine and for 32-bit x86 in
# build/wine32, then runs each under Wine of its width (a fresh prefix of its
# own, WINEDEBUG=-all) on an Xvfb display of its own with openbox and
# xcompmgr. Skipped, with a message, when a cross compiler, Wine or the X
# tools are missing, unless CI or OMBRIX_REQUIRE_WINE is set (.ci/run sets
# it): CI never skips.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)

wine64=$(command -v wine64 || true)
[[ -n "$wine64" ]] || { [[ -x /usr/lib/wine/wine64 ]] && wine64=/usr/lib/wine/wine64; }
# Debian's wine32:i386 puts the 32-bit loader here.
wine32=
[[ -x /usr/lib/wine/wine ]] && wine32=/usr/lib/wine/wine
wineserver=$(command -v wineserver || true)
[[ -n "$wineserver" ]] || { [[ -x /usr/lib/wine/wineserver ]] && wineserver=/usr/lib/wine/wineserver; }
missing=()
command -v x86_64-w64-mingw32-g++-posix >/dev/null || missing+=(g++-mingw-w64-x86-64-posix)
command -v i686-w64-mingw32-g++-posix >/dev/null || missing+=(g++-mingw-w64-i686-posix)
[[ -n "$wine64" && -n "$wineserver" ]] || missing+=(wine64)
[[ -n "$wine32" ]] || missing+=(wine32:i386)
for tool in Xvfb openbox xcompmgr; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if ((${#missing[@]})); then
  if [[ -n "${CI:-}${OMBRIX_REQUIRE_WINE:-}" ]]; then
    echo "wine: missing ${missing[*]} (scripts/setup-debian.sh installs them)" >&2
    exit 1
  fi
  echo "wine: skipped, this machine lacks ${missing[*]}" \
    "(scripts/setup-debian.sh installs them)"
  exit 0
fi

pids=()
export WINEDEBUG=-all
# No Mono or Gecko installer dialogs on the prefix's first start, and no
# debugger dialog waiting on the display when the program crashes.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
cleanup() {
  [[ -z "${WINEPREFIX:-}" ]] || "$wineserver" -k 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

# A display of our own: Xvfb picks a free number and writes it to the pipe.
# An odd width and height reach the capture's middle row and last column.
exec {displayfd}< <(exec Xvfb -displayfd 1 -screen 0 1023x767x24 -nolisten tcp 2>/dev/null)
pids+=($!)
read -r -t 30 display <&"$displayfd" || { echo "wine: Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$display
openbox >/dev/null 2>&1 &
pids+=($!)
xcompmgr >/dev/null 2>&1 &
pids+=($!)

winpath() { printf 'Z:%s' "${1//\//\\}"; }

# run_width BITS BUILD_DIR TOOLCHAIN WINE WINEARCH: builds, boots a fresh
# prefix and runs the conformance program; its status is the program's.
run_width() {
  local bits=$1 build=$2 toolchain=$3 wine=$4 start built booted done status=0
  start=$SECONDS
  cmake -S "$root/tests/wine" -B "$build" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/tests/mingw/$toolchain" >/dev/null
  cmake --build "$build" --parallel "$(nproc)"
  built=$SECONDS

  export WINEPREFIX=$build/prefix WINEARCH=$5
  rm -rf "$WINEPREFIX" "$build/work"
  mkdir -p "$build/work"
  "$wine" wineboot -i >/dev/null 2>&1 || true
  "$wineserver" -w
  booted=$SECONDS

  (cd "$build" && timeout 300 "$wine" ./conformance.exe "$(winpath "$root/tests/fuzz/corpus")" \
    "$(winpath "$build/work")" --compositor) || status=$?
  done=$SECONDS
  "$wineserver" -k 2>/dev/null || true
  "$wineserver" -w
  echo "wine, $bits-bit: build $((built - start)) s, fresh prefix $((booted - built)) s," \
    "conformance run $((done - booted)) s, status $status"
  # The prefix is large; keep it only when something failed.
  ((status != 0)) || rm -rf "$WINEPREFIX"
  return "$status"
}

status=0
run_width 64 "$root/build/wine" x86_64-w64-mingw32.cmake "$wine64" win64 || status=1
run_width 32 "$root/build/wine32" i686-w64-mingw32.cmake "$wine32" win32 || status=1
exit "$status"
