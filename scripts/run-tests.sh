#!/usr/bin/env bash
# Sets up what the tests need, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh
npm install --no-audit --no-fund
npm test
