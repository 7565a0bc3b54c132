#!/usr/bin/env bash
# Installs what is missing, builds the web export and the program, runs every test suite and ends with
# one line "N passed, N failed" (", N flaky" when a test passed only on its retry; their names above it).
set -uo pipefail
cd "$(dirname "$0")"
root=$(pwd)
preset=${LARKSPAN_PRESET:-ci}
results="$root/build/test-results"

bash scripts/install-deps.sh || { echo "0 passed, 1 failed"; exit 1; }
bash scripts/build.sh "$preset" || { echo "0 passed, 1 failed"; exit 1; }

rm -rf "$results" && mkdir -p "$results"
crashed=0
# suite NAME REPORT COMMAND...: runs one suite; a suite that fails without a failure in its report (it
# crashed, or its set-up failed before any test ran) counts as one failure.
suite() {
  local name=$1 report=$2; shift 2
  echo "=== $name"
  if ! "$@"; then
    if [[ ! -s "$report" ]] || ! grep -q -E '<failure|<error|failure="' "$report"; then
      echo "=== $name failed without reporting a failed test"
      crashed=$((crashed + 1))
    fi
  fi
}

export NO_AT_BRIDGE=1
suite native "$results/native.xml" \
  ctest --preset "$preset" --output-junit "$results/native.xml" --timeout 300

if [[ -f web/package.json ]]; then
  suite web "$results/web.xml" \
    bash -c "cd web && npx vitest run --reporter=default --reporter=junit --outputFile.junit='$results/web.xml'"
fi

for dir in agentd service; do
  if compgen -G "$dir/test/*.test.mjs" >/dev/null || compgen -G "$dir/*.test.mjs" >/dev/null; then
    suite "$dir" "$results/$dir.xml" \
      bash -c "cd $dir && node --test --test-reporter=spec --test-reporter-destination=stdout \
        --test-reporter=junit --test-reporter-destination='$results/$dir.xml' \$(ls test/*.test.mjs *.test.mjs 2>/dev/null)"
  fi
done

suite lint "$results/lint.xml" bash scripts/lint.sh --junit "$results/lint.xml"

if [[ -f tests/e2e/playwright.config.mjs ]]; then
  suite playwright "$results/playwright.xml" \
    bash -c "cd tests/e2e && PLAYWRIGHT_JUNIT_OUTPUT_NAME='$results/playwright.xml' PLAYWRIGHT_JUNIT_INCLUDE_RETRIES=1 \
      npx playwright test --reporter=list,junit"
fi

python3 scripts/junit-summary.py "$results" "$crashed"
