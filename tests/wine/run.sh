#!/usr/bin/env bash
# Cross-builds the Windows routines and the conformance program with
# mingw-w64 in build/wine, then runs the program under Wine (a fresh prefix
# in build/wine/prefix, WINEDEBUG=-all) on an Xvfb display of its own with
# openbox and xcompmgr. Skipped, with a message, when the cross compiler,
# Wine or the X tools are missing, unless CI or OMBRIX_REQUIRE_WINE is set
# (.ci/run sets it): CI never skips.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build/wine

wine=$(command -v wine64 || true)
[[ -n "$wine" ]] || { [[ -x /usr/lib/wine/wine64 ]] && wine=/usr/lib/wine/wine64; }
wineserver=$(command -v wineserver || true)
[[ -n "$wineserver" ]] || { [[ -x /usr/lib/wine/wineserver ]] && wineserver=/usr/lib/wine/wineserver; }
missing=()
command -v x86_64-w64-mingw32-g++-posix >/dev/null || missing+=(x86_64-w64-mingw32-g++-posix)
[[ -n "$wine" && -n "$wineserver" ]] || missing+=(wine64)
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

start=$SECONDS
cmake -S "$root/tests/wine" -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/tests/wine/mingw-w64.cmake" >/dev/null
cmake --build "$build" --parallel "$(nproc)"
built=$SECONDS

pids=()
export WINEPREFIX=$build/prefix WINEDEBUG=-all WINEARCH=win64
# No Mono or Gecko installer dialogs on the prefix's first start, and no
# debugger dialog waiting on the display when the program crashes.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
cleanup() {
  "$wineserver" -k 2>/dev/null || true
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

rm -rf "$WINEPREFIX" "$build/work"
mkdir -p "$build/work"
"$wine" wineboot -i >/dev/null 2>&1 || true
"$wineserver" -w
booted=$SECONDS

winpath() { printf 'Z:%s' "${1//\//\\}"; }
status=0
(cd "$build" && timeout 300 "$wine" ./conformance.exe "$(winpath "$root/tests/fuzz/corpus")" \
  "$(winpath "$build/work")" --compositor) || status=$?
done=$SECONDS
"$wineserver" -k 2>/dev/null || true
"$wineserver" -w
echo "wine: build $((built - start)) s, fresh prefix $((booted - built)) s," \
  "conformance run $((done - booted)) s"
# The prefix is large; keep it only when something failed.
((status != 0)) || rm -rf "$WINEPREFIX"
exit "$status"
