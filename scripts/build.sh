#!/usr/bin/env bash
# Builds the web export (when the web project exists) and the native program with the given preset.
# An unchanged tree rebuilds nothing: the export is skipped while no file under web/ is newer than the
# last export (and its build settings are the same), and ninja decides what of the native side is stale.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-ci}
if [[ -f web/package.json ]]; then
  stamp="build/web-export.stamp"
  settings="api=${NEXT_PUBLIC_API_BASE_URL:-}"
  changed=$(find web -path web/node_modules -prune -o -path web/out -prune -o -path web/.next -prune \
    -o -name '*.tsbuildinfo' -prune -o -type f -newer "$stamp" -print -quit 2>/dev/null || echo "no stamp")
  if [[ ! -d web/out || ! -f "$stamp" || -n "$changed" || "$(cat "$stamp")" != "$settings" ]]; then
    (cd web && npm run build --silent)
    mkdir -p build && printf '%s' "$settings" >"$stamp"
  else
    echo "build: web/out is up to date"
  fi
fi
[[ -f "build/$preset/build.ninja" ]] || cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
