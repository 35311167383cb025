#!/usr/bin/env bash
# Deep scan speed: `veskal carve` over an area of random bytes holding a zip
# archive every 64 MiB, against reading the same area with cat. The area is
# read once before timing so both read from the page cache.
#
#   bench/carve_bench.sh [BUILD_DIR] [AREA_MIB]
set -euo pipefail
build=${1:-build}
mib=${2:-1024}
veskal="$build/bin/veskal"
[ -x "$veskal" ] || { echo "no $veskal: build optimised first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
area="$work/area.img"

head -c $((mib << 20)) /dev/urandom >"$area"
python3 - "$work/sample.zip" <<'EOF'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for i in range(8):
        z.writestr("file%d.txt" % i, ("line %d of a sample archive\n" % i) * 2000)
EOF
for ((at = 1; at < mib; at += 64)); do
    dd if="$work/sample.zip" of="$area" bs=1M seek="$at" conv=notrunc status=none
done
cat "$area" >/dev/null

seconds() { # command... -> elapsed seconds of the best of three runs
    local best="" t0 t1 t
    for _ in 1 2 3; do
        t0=$(date +%s.%N)
        "$@" >/dev/null
        t1=$(date +%s.%N)
        t=$(awk "BEGIN { print $t1 - $t0 }")
        if [ -z "$best" ] || awk "BEGIN { exit !($t < $best) }"; then best=$t; fi
    done
    echo "$best"
}

scan=$(seconds "$veskal" "$area" carve "$work/found.list")
read=$(seconds cat "$area")
found=$(grep -c . "$work/found.list" || true)
printf 'area %d MiB, %d files found\n' "$mib" "$found"
printf '%-24s %8.3f s  %8.1f MiB/s\n' "veskal carve" "$scan" "$(awk "BEGIN { print $mib / $scan }")"
printf '%-24s %8.3f s  %8.1f MiB/s\n' "cat" "$read" "$(awk "BEGIN { print $mib / $read }")"
printf 'carve takes %.1fx the time of cat\n' "$(awk "BEGIN { print $scan / $read }")"
