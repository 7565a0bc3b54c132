#!/usr/bin/env bash
# Builds the web export (when the web project exists) and the native program with the given preset.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-ci}
if [[ -f web/package.json ]]; then
  (cd web && npm run build --silent)
fi
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
