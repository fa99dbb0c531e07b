# Sourced by build.sh and sanitize.sh.
# configure DIR [CMAKE OPTION...]: configures the build folder DIR once, with those options.
# Whenever a picture corpus is at hand (VISMORA_CORPUS, else ../shared/corpus beside the
# repository), the loader tests are also told to sweep it, an already configured folder included.
configure() {
  local dir="$1"
  shift
  local corpus="${VISMORA_CORPUS:-../shared/corpus}" sweep=()
  if [ -f "$corpus/MANIFEST.tsv" ]; then
    sweep=("-DVISMORA_CORPUS_DIR=$(realpath "$corpus")")
  fi
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S . -B "$dir" -G Ninja "$@" "${sweep[@]}"
  elif ((${#sweep[@]})) && ! grep -qxF "VISMORA_CORPUS_DIR:PATH=${sweep[0]#*=}" "$dir/CMakeCache.txt"; then
    cmake -S . -B "$dir" "${sweep[@]}"
  fi
}
