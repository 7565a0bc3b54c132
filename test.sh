#!/usr/bin/env bash
# Installs what is missing, builds the web export and the program, runs the test suites side by side in two
# waves and ends with one line "N passed, N failed" (", N flaky" when a test passed only on its retry;
# their names above it).
#
# The suites that listen on the fixed ports (5065, 5066: the native real-window tests and the Playwright
# shards) each get a loopback of their own (scripts/own-loopback.sh); where none can be made they take
# turns on the machine's loopback, and this script says so. The real-window tests paint in software and
# wait for what the user sees, mostly idle: they run first, on as many slots as there are cores, beside
# the lint and the tests of the scripts and the stand-ins, so a machine full of browsers does not starve
# them; the browser shards and vitest follow. Each
# suite writes to build/test-results/logs/<suite>.log; the log of a suite that failed is printed at the end.
#   LARKSPAN_TEST_SHARDS=n   Playwright shards (default: half the cores, at least 1)
set -uo pipefail
cd "$(dirname "$0")"
root=$(pwd)
preset=${LARKSPAN_PRESET:-ci}
results="$root/build/test-results"
logs="$results/logs"

bash scripts/install-deps.sh || { echo "0 passed, 1 failed"; exit 1; }
bash scripts/build.sh "$preset" || { echo "0 passed, 1 failed"; exit 1; }

rm -rf "$results" && mkdir -p "$logs"
cores=$(nproc)
half=$((cores / 2 > 0 ? cores / 2 : 1))
shards=${LARKSPAN_TEST_SHARDS:-$half}
if scripts/own-loopback.sh --check; then
  echo "test: each suite on fixed ports has a loopback of its own; the suites run side by side ($cores cores, $shards Playwright shards)"
else
  echo "test: no network namespace can be made here: the native real-window tests and the Playwright shards" \
    "take turns on the machine's loopback; the other suites run beside them"
fi

names=() reports=() pids=() codes=() begun=() took=()
# suite NAME REPORT COMMAND...: starts one suite in the background, in a session of its own (so an
# interrupted run can end all of it), its output in logs/NAME.log.
suite() {
  local name=$1 report=$2; shift 2
  names+=("$name") reports+=("$report") begun+=("$SECONDS") codes+=("") took+=("")
  setsid "$@" >"$logs/$name.log" 2>&1 </dev/null &
  pids+=($!)
}
stop_suites() {
  local i
  for i in "${!pids[@]}"; do
    [[ -z "${codes[i]}" ]] && kill -TERM -- "-${pids[i]}" 2>/dev/null
  done
}
trap 'stop_suites; exit 130' INT
trap 'stop_suites; exit 143' TERM
trap 'stop_suites; exit 129' HUP

# await_suites: waits for every suite started so far, printing each one's result as it ends.
await_suites() {
  local running finished code i
  while :; do
    running=()
    for i in "${!pids[@]}"; do [[ -z "${codes[i]}" ]] && running+=("${pids[i]}"); done
    ((${#running[@]})) || break
    finished=""
    wait -n -p finished "${running[@]}"
    code=$?
    for i in "${!pids[@]}"; do
      [[ "${pids[i]}" == "$finished" ]] || continue
      codes[i]=$code took[i]=$((SECONDS - begun[i]))
      printf '=== %s %s in %dm%02ds\n' "${names[i]}" "$( ((code == 0)) && echo passed || echo "failed ($code)")" \
        $((took[i] / 60)) $((took[i] % 60))
    done
  done
}

export NO_AT_BRIDGE=1
# The daemon's tests run from the source tree; its process keeper is a build output.
export LARKSPAN_PROCESS_KEEPER="$root/build/$preset/cli/bin/larkspan-process-keeper"

# Unit tests and the real-window tests (each of those on a loopback and an X display of its own).
suite native "$results/native.xml" \
  ctest --preset "$preset" -j "$cores" --output-junit "$results/native.xml" --timeout 300

suite lint "$results/lint.xml" bash scripts/lint.sh --junit "$results/lint.xml"
# The scripts' own tests; run.sh's starts the stand-in on its fixed port.
suite scripts "$results/scripts.xml" scripts/own-loopback.sh python3 scripts/script-tests.py "$results/scripts.xml"

# The daemon's and the service's tests listen on ports of their own choosing.
for dir in agentd service; do
  if compgen -G "$dir/test/*.test.mjs" >/dev/null || compgen -G "$dir/*.test.mjs" >/dev/null; then
    suite "$dir" "$results/$dir.xml" \
      bash -c "cd $dir && exec node --test --test-concurrency=$half --test-reporter=spec --test-reporter-destination=stdout \
        --test-reporter=junit --test-reporter-destination='$results/$dir.xml' \$(ls test/*.test.mjs *.test.mjs 2>/dev/null)"
  fi
done

await_suites

# Then the Playwright shards: each its own stand-in, page server and output folder. The tests
# are dealt out one by one (scripts/playwright-shards.py); should that fail, Playwright cuts the run.
if [[ -f tests/e2e/playwright.config.mjs ]]; then
  rm -rf tests/e2e/artifacts
  pw="$results/playwright"
  mkdir -p "$pw"
  if (cd tests/e2e && npx playwright test --list --reporter=json >"$pw/list.json" 2>"$logs/playwright-list.log") &&
    python3 scripts/playwright-shards.py "$pw/list.json" "$shards" "$pw/tests" >>"$logs/playwright-list.log" 2>&1; then
    pick() { echo "--test-list='$pw/tests-$1.txt'"; }
  else
    echo "test: the browser tests could not be listed (logs/playwright-list.log); Playwright cuts the shards"
    pick() { echo "--shard=$1/$shards"; }
  fi
  for ((i = 1; i <= shards; i++)); do
    suite "playwright-$i" "$pw/shard-$i.xml" scripts/own-loopback.sh bash -c "cd tests/e2e &&
      LARKSPAN_E2E_OUTPUT=./artifacts/shard-$i PLAYWRIGHT_JUNIT_OUTPUT_NAME='$pw/shard-$i.xml' \
      PLAYWRIGHT_JUNIT_INCLUDE_RETRIES=1 exec npx playwright test $(pick "$i") --reporter=list,junit"
  done
fi

if [[ -f web/package.json ]]; then
  suite web "$results/web.xml" \
    bash -c "cd web && exec npx vitest run --maxWorkers=$half --reporter=default --reporter=junit --outputFile.junit='$results/web.xml'"
fi

await_suites

crashed=0

for i in "${!names[@]}"; do
  ((codes[i] == 0)) && continue
  echo "=== ${names[i]}: output (logs/${names[i]}.log)"
  cat "$logs/${names[i]}.log"
  # A suite that fails without a failure in its report (it crashed, or its set-up failed before any
  # test ran) counts as one failure.
  if [[ ! -s "${reports[i]}" ]] || ! grep -q -E '<failure|<error|failure="' "${reports[i]}"; then
    echo "=== ${names[i]} failed without reporting a failed test"
    crashed=$((crashed + 1))
  fi
done

if [[ -d "$results/playwright" ]]; then
  python3 scripts/junit-merge.py "$results/playwright.xml" "$results"/playwright/shard-*.xml
fi
echo "=== logs of every suite: $logs"
python3 scripts/junit-summary.py "$results" "$crashed"
