#!/usr/bin/env bash
# Instruction counts (valgrind's callgrind) of listing and ordering 100,000 pictures and of the
# display-size decode of a 24-megapixel JPEG (the readers' work, counted in one process, and the
# viewer's side of it through a helper): the same for the same binary and input whatever else
# the machine does, so two builds compare exactly where wall-clock times drift.
#   bash bench/instructions.sh [BUILD_FOLDER...]     (default: build; several compare side by side)
set -euo pipefail
cd "$(dirname "$0")/.."
command -v valgrind >/dev/null || { echo "needs valgrind (apt-get install valgrind)" >&2; exit 1; }
builds=("$@")
[ ${#builds[@]} -gt 0 ] || builds=(build)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen
# Qt seeds its hash tables at random, which would move the counts a little from run to run.
export QT_HASH_SEED=0

count() { # BUILD WHAT ARG -> instructions between the marks
  local out="$work/callgrind.out"
  rm -f "$out"
  valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$out" \
    "$1/bench/countbench" "$2" "$3" >/dev/null 2>&1
  awk '/^totals:/ {print $2; exit}' "$out"
}

"${builds[0]}/bench/countbench" make "$work/pictures" 100000 "$work/photo.jpg"
printf '%-40s' "build"
for b in "${builds[@]}"; do printf ' %18s' "$b"; done
echo
for what in "list:$work/pictures:list and order 100,000 names" \
  "decode:$work/photo.jpg:24 MP JPEG for a 1920 x 1080 view" \
  "load:$work/photo.jpg:... the viewer's side, through a helper"; do
  IFS=: read -r mode arg label <<<"$what"
  printf '%-40s' "$label"
  for b in "${builds[@]}"; do printf ' %18s' "$(count "$b" "$mode" "$arg")"; done
  echo
done
