#!/usr/bin/env bash
# qmllint over every QML module of the application, with the build's import
# paths and resource files (written by CMake into MODULES as lines
# "lint SOURCE_DIR --resource FILE ... -- QML_FILE ..."). Any warning fails
# the run; the files' own settings (.qmllint.ini, qmllint comments) hold,
# but a switch must name what it switches off.
# Usage: qmllint_test.sh QMLLINT MODULES IMPORT_DIR...
set -u
qmllint=$1
modules=$2
shift 2
imports=()
for dir in "$@"; do imports+=(-I "$dir"); done
status=0
lint() {
  local dir=$1 out rc
  shift
  local args=()
  while [[ $1 != -- ]]; do args+=("$1"); shift; done
  shift
  out=$(cd "$dir" && "$qmllint" --bare "${imports[@]}" "${args[@]}" "$@" 2>&1)
  rc=$?
  # a switch without a category hides every warning of what follows
  local bare
  bare=$(cd "$dir" && grep -nE '//[[:space:]]*qmllint disable[[:space:]]*$' "$@")
  if [[ -n $bare ]]; then
    printf '%s\n' "$bare"
    echo "qmllint: a qmllint switch without a category in $dir"
    status=1
  fi
  if ((rc != 0)) || grep -q '^Warning: .*\.qml:[0-9]' <<<"$out"; then
    printf '%s\n' "$out"
    echo "qmllint: $(grep -c '^Warning: .*\.qml:[0-9]' <<<"$out") warning(s) in $dir (exit $rc)"
    status=1
  fi
}
# shellcheck source=/dev/null
source "$modules"
exit $status
