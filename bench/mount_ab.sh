#!/usr/bin/env bash
# Two builds of corvanefs against each other and against ntfs-3g, through
# the mount, in rounds of A, B, ntfs-3g (each on a fresh mount):
#
#   bench/mount_ab.sh CORVANEFS_A CORVANEFS_B [ROUNDS]   (default 5 rounds)
#
# Per round: the metadata rates of scripts/bench's mount section (create
# with a 100-byte write, listing, stat, unlink of 20 folders of 1,000 files,
# each on a fresh copy of an empty volume), then `ls -f` of a folder of
# 20,000 names and `find` over 20 folders of 1,000 files on a fresh mount of
# one volume made once. Prints the medians and, for A and B, the median and
# minimum of their ratios to ntfs-3g over the rounds, with the load average.
# Images in /dev/shm; needs root, /dev/fuse, mkntfs and ntfs-3g.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: bench/mount_ab.sh CORVANEFS_A CORVANEFS_B [ROUNDS]" >&2; exit 2; }
a=$(realpath "$1")
b=$(realpath "$2")
rounds=${3:-5}
[[ "$rounds" =~ ^[1-9][0-9]*$ ]] || { echo "mount_ab: ROUNDS must be a positive number" >&2; exit 2; }
. "$(dirname "$0")/mount_scratch.sh" ab

mount_with() { # a|b|n IMAGE
    case "$1" in
    a) "$a" -f --name ab "$2" "$mnt" >/dev/null 2>&1 & ;;
    b) "$b" -f --name ab "$2" "$mnt" >/dev/null 2>&1 & ;;
    n) ntfs-3g -o no_detach "$2" "$mnt" >/dev/null 2>&1 & ;;
    esac
    pid=$!
    for _ in $(seq 200); do
        grep -qs " $mnt " /proc/mounts && return 0
        sleep 0.05
    done
    echo "mount_ab: $1 did not mount" >&2
    exit 1
}
unmount() {
    fusermount3 -u "$mnt"
    wait "$pid" || true
    pid=""
}

truncate -s 2G "$scratch/empty.img"
mkntfs -q -F -f "$scratch/empty.img" >/dev/null 2>&1
cp --sparse=always "$scratch/empty.img" "$scratch/tree.img"
mount_with b "$scratch/tree.img"
python3 - "$mnt" <<'PY'
import os, sys
root = sys.argv[1]
for d in range(20):
    folder = os.path.join(root, "tree", "d%02d" % d)
    os.makedirs(folder)
    for i in range(1000):
        open(os.path.join(folder, "small_file_%04d.txt" % i), "w").close()
os.mkdir(os.path.join(root, "big"))
for i in range(20000):
    open(os.path.join(root, "big", "a_name_of_some_length_%06d" % i), "w").close()
PY
unmount

meta() { # DIR: create, listing, stat, unlink rates
    python3 - "$1" <<'PY'
import os, sys, time
root = sys.argv[1]
os.mkdir(root)
dirs = [os.path.join(root, "d%03d" % d) for d in range(20)]
names = [os.path.join(d, "small_file_%04d.txt" % i) for d in dirs for i in range(1000)]
body = b"a small file of a hundred bytes: " + b"x" * 67
def timed(fn):
    t = time.perf_counter()
    fn()
    return len(names) / (time.perf_counter() - t)
def create():
    for d in dirs:
        os.mkdir(d)
    for p in names:
        fd = os.open(p, os.O_CREAT | os.O_WRONLY | os.O_EXCL, 0o644)
        os.write(fd, body)
        os.close(fd)
def listing():
    assert sum(len(os.listdir(d)) for d in dirs) == len(names)
def stat():
    for p in names:
        os.stat(p)
def unlink():
    for p in names:
        os.unlink(p)
print(" ".join("%.1f" % r for r in [timed(create), timed(listing), timed(stat), timed(unlink)]))
PY
}

seconds_of() { # CMD...: wall time in seconds
    local t0=$EPOCHREALTIME
    "$@" >/dev/null
    awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.5f", b - a }'
}

l0=$(cut -d' ' -f1 /proc/loadavg)
for ((r = 0; r < rounds; r++)); do
    for who in a b n; do
        cp --sparse=always "$scratch/empty.img" "$scratch/meta.img"
        mount_with "$who" "$scratch/meta.img"
        rates=$(meta "$mnt/meta")
        unmount
        mount_with "$who" "$scratch/tree.img"
        ls_s=$(seconds_of ls -f "$mnt/big")
        find_s=$(seconds_of find "$mnt/tree")
        unmount
        echo "$who $rates $ls_s $find_s" >>"$scratch/rows"
    done
done
l1=$(cut -d' ' -f1 /proc/loadavg)

python3 - "$scratch/rows" "$l0" "$l1" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    f = line.split()
    rows.setdefault(f[0], []).append([float(x) for x in f[1:]])
what = [("create", "files/s", True), ("listing", "names/s", True), ("stat", "files/s", True),
        ("unlink", "files/s", True), ("ls -f, 20,000 names", "s", False), ("find, 20 x 1,000", "s", False)]
for k, (label, unit, rate) in enumerate(what):
    col = {w: [r[k] for r in rows[w]] for w in rows}
    line = "%-20s A %10.4g  B %10.4g  ntfs-3g %10.4g %-8s" % (
        label, statistics.median(col["a"]), statistics.median(col["b"]), statistics.median(col["n"]), unit)
    for w in ("a", "b"):
        ratios = [x / y for x, y in zip(col[w], col["n"])]
        line += " | %s/ntfs-3g median %.2f min %.2f" % (w.upper(), statistics.median(ratios), min(ratios))
    print(line)
print("%d rounds, load average %s before, %s after" % (len(rows["n"]), sys.argv[2], sys.argv[3]))
PY
