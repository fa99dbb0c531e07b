#!/usr/bin/env bash
# Builds everything and runs every test through ctest, then the whole suite again built with
# AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/, scripts/sanitize.sh), and the
# tests of the two-thread readers built with ThreadSanitizer (build-tsan/,
# scripts/threadsanitize.sh). VISMORA_SANITIZE=0 skips both sanitizer runs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
(cd build && ctest --output-on-failure -j2)
if [ "${VISMORA_SANITIZE:-1}" != 0 ]; then
  bash scripts/sanitize.sh
  bash scripts/threadsanitize.sh
fi
