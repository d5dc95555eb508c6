#!/usr/bin/env bash
# Sets up what the demo needs and runs it: on your own desktop, on the one
# OMBRIX_DESKTOP names, or on the built-in one where it finds no display.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh
npm install --no-audit --no-fund
node examples/demo.js "$@"
