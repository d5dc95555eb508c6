#!/usr/bin/env bash
# Sets up what the demo needs and runs it: on the built-in desktop, or on
# the one OMBRIX_DESKTOP names (OMBRIX_DESKTOP=x11 for your X display).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh
npm install --no-audit --no-fund
export OMBRIX_DESKTOP=${OMBRIX_DESKTOP:-builtin}
node examples/demo.js "$@"
