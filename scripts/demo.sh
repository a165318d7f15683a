#!/usr/bin/env bash
# One command on a fresh machine: installs what is missing, builds the demo
# program and runs it. Arguments go to zqdemo (try --help).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install.sh"
cmake -S "$root" -B "$root/build" -G Ninja >/dev/null
cmake --build "$root/build" -j"${JOBS:-8}" --target zqdemo
exec "$root/build/demo/zqdemo" "$@"
