#!/usr/bin/env bash
# Throughput and metadata rates through a mounted volume: corvanefs against
# the ntfs-3g mount of the same fresh image (a mount-level measurement, so a
# script around fio rather than a Google Benchmark program).
#
#   bench/fs_bench.sh [BUILD_DIR] [IMAGE_SIZE_MIB] [FILES]
#
# Needs root (FUSE mounts), fio, python3, mkntfs and ntfs-3g; uses
# BUILD_DIR/bin/corvanefs (default build/, build it optimised first:
# cmake -S . -B build -DCMAKE_BUILD_TYPE=Release && cmake --build build).
# Each file system gets its own fresh copy of one mkntfs image. Reported:
# MiB/s of sequential 1 MiB writes and reads, 4 KiB random writes and reads
# (one job, 256 MiB file, page cache dropped for the file before each read
# job), and operations per second of create, stat, rename and unlink of
# FILES empty files in one folder, and of a listing of that folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
size_mib=${2:-1024}
files=${3:-5000}
host="$build/bin/corvanefs"
for tool in fio python3 mkntfs ntfs-3g fusermount3; do
    command -v "$tool" >/dev/null || { echo "fs_bench: $tool is missing" >&2; exit 1; }
done
[ -x "$host" ] || { echo "fs_bench: $host is missing: build it first" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-fsbench.XXXXXX")
mnt="$work/mnt"
mkdir "$mnt"
pid=""
cleanup() {
    fusermount3 -u "$mnt" 2>/dev/null || true
    [ -z "$pid" ] || wait "$pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

truncate -s "${size_mib}M" "$work/base.img"
mkntfs -q -F -f -L Bench "$work/base.img" >/dev/null 2>&1

mounted() { grep -qs " $mnt " /proc/mounts; }

mount_fs() { # name image
    case "$1" in
    corvanefs) "$host" -f --name bench "$2" "$mnt" & pid=$! ;;
    ntfs-3g) ntfs-3g -o no_detach,big_writes "$2" "$mnt" >/dev/null 2>&1 & pid=$! ;;
    esac
    for _ in $(seq 200); do
        mounted && return 0
        sleep 0.05
    done
    echo "fs_bench: $1 did not mount" >&2
    exit 1
}

unmount_fs() {
    fusermount3 -u "$mnt"
    wait "$pid" || true
    pid=""
}

fio_rate() { # job options...: MiB/s of the job's one direction
    local out
    out=$(fio --output-format=json --directory="$mnt" --ioengine=psync --size=256m --numjobs=1 \
              --group_reporting "$@")
    python3 -c '
import json, sys
job = json.loads(sys.stdin.read())["jobs"][0]
bw = max(job["read"]["bw_bytes"], job["write"]["bw_bytes"])
print("%.1f" % (bw / 1048576.0))' <<<"$out"
}

meta_rates() { # files: create, stat, rename, unlink and listing rates (ops/s)
    python3 - "$mnt/meta" "$1" <<'PY'
import os, sys, time
root, n = sys.argv[1], int(sys.argv[2])
os.mkdir(root)
names = [os.path.join(root, "file_%06d.txt" % i) for i in range(n)]
def rate(fn):
    t = time.perf_counter()
    fn()
    return n / (time.perf_counter() - t)
def create():
    for p in names:
        os.close(os.open(p, os.O_CREAT | os.O_WRONLY, 0o644))
def stat():
    for p in names:
        os.stat(p)
def rename():
    for p in names:
        os.rename(p, p + ".moved")
def listing():
    assert len(os.listdir(root)) == n
def unlink():
    for p in names:
        os.unlink(p + ".moved")
out = [rate(create), rate(stat), rate(rename), rate(listing), rate(unlink)]
print(" ".join("%.0f" % r for r in out))
PY
}

printf '%-10s %10s %10s %10s %10s | %9s %9s %9s %9s %9s\n' "" "seq wr" "seq rd" "rnd wr" "rnd rd" \
       "create/s" "stat/s" "rename/s" "list/s" "unlink/s"
printf '%-10s %10s %10s %10s %10s | %9s %9s %9s %9s %9s\n' "" "MiB/s" "MiB/s" "MiB/s" "MiB/s" "" "" "" "names" ""
for fs in corvanefs ntfs-3g; do
    cp --sparse=always "$work/base.img" "$work/$fs.img"
    mount_fs "$fs" "$work/$fs.img"
    seq_wr=$(fio_rate --name=seq --rw=write --bs=1m --end_fsync=1)
    seq_rd=$(fio_rate --name=seq --rw=read --bs=1m --invalidate=1)
    rnd_wr=$(fio_rate --name=rnd --rw=randwrite --bs=4k --end_fsync=1)
    rnd_rd=$(fio_rate --name=rnd --rw=randread --bs=4k --invalidate=1)
    read -r c s r l u <<<"$(meta_rates "$files")"
    unmount_fs
    printf '%-10s %10s %10s %10s %10s | %9s %9s %9s %9s %9s\n' "$fs" "$seq_wr" "$seq_rd" "$rnd_wr" "$rnd_rd" \
           "$c" "$s" "$r" "$l" "$u"
done
