#!/usr/bin/env bash
# Sets up what the demo needs and runs it: on your own desktop, on the one
# OMBRIX_DESKTOP names, or on the built-in one where it finds no display.
# The setup runs in the checkout; the demo where this script was started,
# so that capture.jpg, or a relative path given, lands there.
set -euo pipefail
started_in=$PWD
cd "$(dirname "$0")/.."
checkout=$PWD
bash scripts/setup-debian.sh
npm install --no-audit --no-fund
cd "$started_in"
node "$checkout/examples/demo.js" "$@"
