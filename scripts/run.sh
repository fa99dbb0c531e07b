#!/usr/bin/env bash
# Builds and starts the viewer, optionally on a folder or a picture: scripts/run.sh [FOLDER]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/scripts/build.sh" >&2
exec "$here/build/vismora" "$@"
