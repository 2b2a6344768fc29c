#!/usr/bin/env bash
# Installs what is needed, builds, and starts the program. Until the main window exists this is
# the console front end: scripts/run.sh URL [MIRROR...] [options]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" build >&2
exec "$root/build/cli/quillmoth-get" "$@"
