#!/usr/bin/env bash
# Builds everything and runs every test. Usage: scripts/test.sh [default|sanitize]
# TESSIVARION_WERROR=ON makes warnings errors (CI sets it).
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"

bash scripts/install-deps.sh
cmake --preset "$preset" -DTESSIVARION_WERROR="${TESSIVARION_WERROR:-OFF}"
cmake --build --preset "$preset"
ctest --preset "$preset"
