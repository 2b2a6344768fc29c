#!/usr/bin/env bash
# Installs what is needed, builds, and starts the program's window. Its state (Config.ini, the job
# files) lives in $QUILLMOTH_HOME when set, else in the XDG data folder ("QuillMoth/").
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" build >&2
exec "$root/build/app/quillmoth" "$@"
