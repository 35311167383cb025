#!/bin/sh
# The application starts offscreen with its own settings and runtime
# folders, loads its windows with no QML warning, and quits cleanly when
# the session asks it to (SIGTERM).
set -u
app="$1"
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
mkdir -m 700 "$dir/run"
export HOME="$dir" XDG_CONFIG_HOME="$dir/config" XDG_RUNTIME_DIR="$dir/run" QT_QPA_PLATFORM=offscreen
"$app" >"$dir/out" 2>"$dir/err" &
pid=$!
i=0
while [ ! -S "$dir/run/corvane-pro.socket" ] && [ $i -lt 600 ]; do
  kill -0 $pid 2>/dev/null || break
  sleep 0.1; i=$((i + 1))
done
[ -S "$dir/run/corvane-pro.socket" ] || { echo "the application did not start"; cat "$dir/err"; kill $pid 2>/dev/null; exit 1; }
# a second start is handed to the first and ends at once
"$app" "$dir/some.corvanevault" 2>>"$dir/err2" || { echo "second start failed"; cat "$dir/err2"; exit 1; }
kill -TERM $pid
wait $pid
rc=$?
# QML warnings and sanitizer reports fail; notes of the offscreen platform
# and of the network layer do not
grep -e 'qrc:/' -e '\.qml' -e 'file:/' -e 'QML' -e 'ReferenceError' -e 'TypeError' -e 'Binding loop' \
     -e 'runtime error' -e 'Sanitizer' "$dir/err" "$dir/err2" > "$dir/rest"
if [ -s "$dir/rest" ]; then
  echo "the application wrote warnings:"; cat "$dir/err"; exit 1
fi
if [ $rc -ne 0 ]; then echo "exit status $rc"; cat "$dir/err"; exit 1; fi
echo "started, forwarded a second start, quit cleanly"
