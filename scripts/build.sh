#!/usr/bin/env bash
# Configures once and builds the program, the helper and the tests into build/; a picture
# corpus beside the repository turns on the loader tests' whole-corpus sweep (configure.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
source scripts/configure.sh
configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j2
