#!/usr/bin/env bash
# ESLint over web/ (its own set-up), service/, agentd/ and tests/ (scripts/lint), the bridge's page
# script embedded in C++, and the tree's formatting (scripts/format.sh --check). Every finding fails the
# run, warnings included.
#   scripts/lint.sh                 lint everything
#   scripts/lint.sh --junit FILE    also write a JUnit report, one case per folder
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
junit=""
if [[ "${1:-}" == "--junit" ]]; then junit=${2:?"--junit needs a file"}; fi

eslint="$root/scripts/lint/node_modules/.bin/eslint"
for tool in "$eslint" "$root/web/node_modules/.bin/eslint"; do
  [[ -x "$tool" ]] || { echo "lint: $tool is missing; run scripts/install-deps.sh" >&2; exit 2; }
done

names=() outputs=() codes=()
check() { # NAME COMMAND...
  local name=$1 output code; shift
  echo "--- lint $name"
  output=$("$@" 2>&1); code=$?
  [[ -n "$output" ]] && printf '%s\n' "$output"
  names+=("$name") outputs+=("$output") codes+=("$code")
}

check web bash -c "cd '$root/web' && ./node_modules/.bin/eslint . --max-warnings=0"
for dir in service agentd tests; do
  check "$dir" bash -c "cd '$root/$dir' && '$eslint' . --max-warnings=0"
done
check bridge-script node "$root/scripts/lint/bridge-script.mjs"
check format bash "$root/scripts/format.sh" --check

failed=0
for code in "${codes[@]}"; do ((code == 0)) || failed=$((failed + 1)); done

if [[ -n "$junit" ]]; then
  escape() { sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' -e 's/"/\&quot;/g' | tr -d '\000-\010\013\014\016-\037'; }
  {
    echo '<?xml version="1.0" encoding="UTF-8"?>'
    echo "<testsuites><testsuite name=\"lint\" tests=\"${#names[@]}\" failures=\"$failed\">"
    for i in "${!names[@]}"; do
      if ((codes[i] == 0)); then
        echo "<testcase classname=\"lint\" name=\"${names[i]}\"/>"
      else
        echo "<testcase classname=\"lint\" name=\"${names[i]}\"><failure message=\"lint findings\">$(printf '%s' "${outputs[i]}" | escape)</failure></testcase>"
      fi
    done
    echo "</testsuite></testsuites>"
  } >"$junit"
fi

echo "lint: $((${#names[@]} - failed)) clean, $failed with findings"
((failed == 0))
