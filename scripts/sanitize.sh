#!/usr/bin/env bash
# Builds the program and its tests with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-asan/ and runs the tests there:  scripts/sanitize.sh [CTEST ARGUMENTS...]
# Qt itself is not instrumented; leaks inside system libraries are listed in scripts/lsan.supp.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
bash scripts/setup.sh
source scripts/configure.sh
configure build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVISMORA_SANITIZE=ON
cmake --build build-asan -j2
export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cd build-asan
ctest --output-on-failure -j2 "$@"
