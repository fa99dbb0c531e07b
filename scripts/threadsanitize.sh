#!/usr/bin/env bash
# Builds the tests of the readers that decode with two threads (a big JPEG's two threads, a big
# PNG's inflating and filtering threads) with ThreadSanitizer into build-tsan/, and runs only the
# test functions that take those roads (they start no helper, so none is built). Qt itself is not
# instrumented: what its own insides report is left out by scripts/tsan.supp, never anything of ours.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
bash scripts/setup.sh
[ -f build-tsan/build.ninja ] || cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVISMORA_THREAD_SANITIZE=ON
cmake --build build-tsan -j2 --target tst_pictureloader tst_pngrows
export TSAN_OPTIONS="suppressions=$root/scripts/tsan.supp:halt_on_error=1:second_deadlock_stack=1"
export QT_QPA_PLATFORM=offscreen
build-tsan/tests/tst_pictureloader jpegEighthsAgreeWithQtsReader bigJpegIsReadByTwoThreads libjpegStopsAtTheBounds
build-tsan/tests/tst_pngrows readsAsQtReads declinesWhatIsNotPlainlyRight chunksAfterThePixelsAreLibpngsToJudge
