#!/usr/bin/env bash
# Formats the tree: clang-format (.clang-format) over the C++ sources, Prettier (.prettierrc.json) over the
# web, Node.js, test, benchmark and script code. Only files under version control are touched; build
# output, installed modules and generated files never are (see .prettierignore).
#   scripts/format.sh           rewrite the files in place
#   scripts/format.sh --check   change nothing; list the files that differ from their formatted form and
#                               fail when there is any
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
mode=write
case "${1:-}" in
  "") ;;
  --check) mode=check ;;
  *) echo "usage: scripts/format.sh [--check]" >&2; exit 2 ;;
esac

prettier="$root/scripts/lint/node_modules/.bin/prettier"
command -v clang-format >/dev/null || { echo "format: clang-format is missing; run scripts/install-deps.sh" >&2; exit 2; }
[[ -x "$prettier" ]] || { echo "format: $prettier is missing; run scripts/install-deps.sh" >&2; exit 2; }

# Every C++ source under version control, wherever the native layers keep it.
script_folders=(web service agentd tests bench scripts)
mapfile -t native < <(git ls-files -- '*.cpp' '*.hpp' '*.h' '*.cc')
mapfile -t scripts < <(git ls-files -- "${script_folders[@]}" | grep -E '\.(js|mjs|cjs|ts|tsx|css)$' | grep -v '/node_modules/')

status=0
if [[ $mode == write ]]; then
  ((${#native[@]})) && printf '%s\0' "${native[@]}" | xargs -0 -n 20 clang-format -i || status=1
  ((${#scripts[@]})) && printf '%s\0' "${scripts[@]}" | xargs -0 -n 50 "$prettier" --write --log-level=warn || status=1
  exit $status
fi

# --check: one line per file that formatting would change.
unformatted=$( {
  printf '%s\0' "${native[@]}" | xargs -0 -P 4 -I{} sh -c 'clang-format "$1" | cmp -s "$1" - || echo "$1"' _ {}
  printf '%s\0' "${scripts[@]}" | xargs -0 -n 50 "$prettier" --list-different
} | sort)
if [[ -n "$unformatted" ]]; then
  printf '%s\n' "$unformatted"
  echo "format: $(printf '%s\n' "$unformatted" | wc -l) files are not formatted; run scripts/format.sh" >&2
  exit 1
fi
echo "format: ${#native[@]} C++ and ${#scripts[@]} script files are formatted"
