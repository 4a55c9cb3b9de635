#!/usr/bin/env bash
# Installs what is needed, builds the programs and starts Ostrel.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/install-deps.sh"
build=$here/build
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "$(nproc)"
if [[ -x $build/server/Ostrel ]]; then
  exec "$build/server/Ostrel" "$@"
fi
echo "The Ostrel desktop program is not built yet; the FTP engine can be tried with:"
echo "  $build/tests/ftp-fixture --root DIR --port 2121"
