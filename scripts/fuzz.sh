#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan + UBSan) into build-fuzz/ and runs each for
# SECONDS, one after another on one core:  scripts/fuzz.sh SECONDS [TARGET...]
# Targets: integertext linelist settings recentitems folderrules digitsonly
#          helperreply colourprofile jpegtwothreads
#          picture_bmp picture_jpg picture_jpeg picture_ico picture_gif picture_png
#          picture_tif picture_tiff picture_emf picture_wmf        (default: all)
# New findings land in build-fuzz/artifacts/<target>/; the script fails when there are any.
# Keep each one, once mended, under tests/data/fuzz/<target>/ where tst_fuzzregressions replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
seconds="${1:?usage: scripts/fuzz.sh SECONDS [TARGET...]}"
shift
targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=(integertext linelist settings recentitems folderrules digitsonly
           helperreply colourprofile jpegtwothreads
           picture_bmp picture_jpg picture_jpeg picture_ico picture_gif picture_png
           picture_tif picture_tiff picture_emf picture_wmf)
fi
corpus="${VISMORA_CORPUS:-$root/../shared/corpus}"
build="$root/build-fuzz"

bash scripts/setup.sh
# Only fuzzing needs clang and its libFuzzer runtime, so they are not in the set-up list.
if ! command -v clang++ >/dev/null || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends clang libclang-rt-14-dev
fi
[ -f "$build/build.ninja" ] || CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVISMORA_FUZZ=ON -DBUILD_TESTING=OFF
cmake --build "$build" -j"${FUZZ_BUILD_JOBS:-2}" --target $(printf 'fuzz_%s ' "${targets[@]}")

export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
status=0
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t" "$build/artifacts/$t" "$build/logs"
  seeds=()
  for d in "fuzz/seeds/$t" "tests/data/fuzz/$t"; do [ -d "$d" ] && seeds+=("$d"); done
  case "$t" in
    picture_*)
      kind="${t#picture_}"
      case "$kind" in jpg) kind=jpeg ;; tif) kind=tiff ;; esac
      limits=(-max_len=131072 -timeout=30)
      # The decoders themselves are not instrumented, so coverage alone would keep only a
      # handful of the sample pictures; all of them stay in as starting points.
      if [ -d "$corpus/$kind" ]; then
        find "$corpus/$kind" -type f -size -128k ! -name '*,*' | paste -sd, >"$build/logs/$t.seeds"
        limits+=(-seed_inputs=@"$build/logs/$t.seeds" -keep_seed=1)
      fi ;;
    # Seeds of a megapixel or more, so that the second thread starts.
    jpegtwothreads) limits=(-max_len=131072 -timeout=30) ;;
    # The test profiles as seeds too, the standard CMYK one among them.
    colourprofile) seeds+=(tests/data/icc) limits=(-max_len=262144 -timeout=30) ;;
    *) limits=(-max_len=65536 -timeout=10) ;;
  esac
  # The loader sends standard error to memory while it decodes, so sanitizer reports go to a file.
  export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1:log_path=$build/logs/$t.sanitizer"
  export UBSAN_OPTIONS="print_stacktrace=1:log_path=$build/logs/$t.sanitizer"
  before=$(ls "$build/artifacts/$t" | wc -l)
  echo "== fuzz_$t for ${seconds}s"
  started=$SECONDS
  "$build/fuzz/fuzz_$t" "$build/corpus/$t" "${seeds[@]}" -max_total_time="$seconds" "${limits[@]}" \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/artifacts/$t/" \
    >"$build/logs/$t.log" 2>&1 || true
  echo "ran $((SECONDS - started))s"
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb|^Done|^INFO: Seed|==ERROR|^SUMMARY' "$build/logs/$t.log" | tail -6 || true
  after=$(ls "$build/artifacts/$t" | wc -l)
  if ((after > before)); then
    echo "!! fuzz_$t: $((after - before)) new finding(s) in $build/artifacts/$t (log: $build/logs/$t.log)"
    status=1
  fi
done
exit $status
