#!/usr/bin/env bash
# `ls -f` of one big folder through two builds of corvanefs and ntfs-3g, in
# rounds of A, B, ntfs-3g, each on a fresh mount of the same image:
#
#   bench/listing_ab.sh IMAGE FOLDER CORVANEFS_A CORVANEFS_B [ROUNDS]   (default 5 rounds)
#
# IMAGE is a volume such as scripts/bench's listing section makes
# (build-bench/bench-images/listing-200000.img, FOLDER folder_0000); it is
# read, never written: ntfs-3g mounts it read-only, corvanefs serves a copy
# in /dev/shm. Prints the medians and, for A and B, the median and minimum of
# their time ratios to ntfs-3g over the rounds (below 1: faster), with the
# load average. Needs root, /dev/fuse and ntfs-3g.
set -euo pipefail
[ $# -ge 4 ] || { echo "usage: bench/listing_ab.sh IMAGE FOLDER CORVANEFS_A CORVANEFS_B [ROUNDS]" >&2; exit 2; }
image=$(realpath "$1")
folder=$2
a=$(realpath "$3")
b=$(realpath "$4")
rounds=${5:-5}
[[ "$rounds" =~ ^[1-9][0-9]*$ ]] || { echo "listing_ab: ROUNDS must be a positive number" >&2; exit 2; }
[[ "$folder" != */* && "$folder" != .* ]] || { echo "listing_ab: FOLDER is one name in the root" >&2; exit 2; }
. "$(dirname "$0")/mount_scratch.sh" listing-ab
cp --sparse=always "$image" "$scratch/v.img"

mount_with() { # a|b|n
    case "$1" in
    a) "$a" -f --name listing-ab "$scratch/v.img" "$mnt" >/dev/null 2>&1 & ;;
    b) "$b" -f --name listing-ab "$scratch/v.img" "$mnt" >/dev/null 2>&1 & ;;
    n) ntfs-3g -o ro,no_detach "$scratch/v.img" "$mnt" >/dev/null 2>&1 & ;;
    esac
    pid=$!
    for _ in $(seq 200); do
        grep -qs " $mnt " /proc/mounts && return 0
        sleep 0.05
    done
    echo "listing_ab: $1 did not mount" >&2
    exit 1
}
unmount() {
    fusermount3 -u "$mnt"
    wait "$pid" || true
    pid=""
}

l0=$(cut -d' ' -f1 /proc/loadavg)
for ((r = 0; r < rounds; r++)); do
    for who in a b n; do
        mount_with "$who"
        t0=$EPOCHREALTIME
        names=$(ls -f "$mnt/$folder" | wc -l)
        t1=$EPOCHREALTIME
        unmount
        echo "$who $names $t0 $t1" >>"$scratch/rows"
    done
done
l1=$(cut -d' ' -f1 /proc/loadavg)

python3 - "$scratch/rows" "$l0" "$l1" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    who, names, t0, t1 = line.split()
    rows.setdefault(who, []).append((int(names), float(t1) - float(t0)))
counts = {n for w in rows for n, _ in rows[w]}
if len(counts) != 1:
    sys.exit("listing_ab: the mounts listed different numbers of names: %s" % sorted(counts))
col = {w: [t for _, t in rows[w]] for w in rows}
line = "ls -f of %d names: A %.3f s  B %.3f s  ntfs-3g %.3f s" % (
    counts.pop(), statistics.median(col["a"]), statistics.median(col["b"]), statistics.median(col["n"]))
for w in ("a", "b"):
    ratios = [x / y for x, y in zip(col[w], col["n"])]
    line += " | %s/ntfs-3g median %.2f min %.2f" % (w.upper(), statistics.median(ratios), min(ratios))
ab = [y / x for x, y in zip(col["a"], col["b"])]
line += " | B/A median %.2f" % statistics.median(ab)
print(line)
print("%d rounds, load average %s before, %s after" % (len(col["n"]), sys.argv[2], sys.argv[3]))
PY
