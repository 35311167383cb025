#!/usr/bin/env bash
# Processor time the file system's process spends per operation through the
# mount, corvanefs against ntfs-3g, with the wall time of each phase:
#
#   bench/mount_cpu.sh [CORVANEFS [FILES [ROUNDS]]]   (build-bench/bin/corvanefs, 5000, 3)
#
# Per round and file system, on a fresh copy of an empty volume: create
# (with a 100-byte write), listing (the folder 20 times), stat, unlink of
# FILES files in one folder. The time is the sum over the process's threads
# of the time on a processor (/proc/PID/task/*/schedstat), so a busy machine
# changes it less than the wall time: where a rate falls behind under load,
# this tells whether the process does more work per request or waits more.
# Images in /dev/shm; needs root, /dev/fuse, mkntfs and ntfs-3g.
set -euo pipefail
bin=$(realpath "${1:-$(dirname "$0")/../build-bench/bin/corvanefs}")
files=${2:-5000}
rounds=${3:-3}
. "$(dirname "$0")/mount_scratch.sh" cpu
truncate -s 1G "$scratch/empty.img"
mkntfs -q -F -f "$scratch/empty.img" >/dev/null 2>&1
for ((r = 0; r < rounds; r++)); do
    for fs in corvanefs ntfs-3g; do
        cp --sparse=always "$scratch/empty.img" "$scratch/v.img"
        case "$fs" in
        corvanefs) "$bin" -f --name cpu "$scratch/v.img" "$mnt" >/dev/null 2>&1 & ;;
        ntfs-3g) ntfs-3g -o no_detach "$scratch/v.img" "$mnt" >/dev/null 2>&1 & ;;
        esac
        pid=$!
        for _ in $(seq 200); do grep -qs " $mnt " /proc/mounts && break; sleep 0.05; done
        python3 - "$mnt" "$pid" "$files" "$fs" <<'PY'
import glob, os, sys, time
root, pid, n, fs = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
folder = os.path.join(root, "d")
os.mkdir(folder)
names = [os.path.join(folder, "small_file_%05d.txt" % i) for i in range(n)]
body = b"x" * 100
def cpu_ns():
    total = 0
    for t in glob.glob("/proc/%s/task/*/schedstat" % pid):
        try:
            total += int(open(t).read().split()[0])
        except OSError:
            pass
    return total
def create():
    for p in names:
        fd = os.open(p, os.O_CREAT | os.O_WRONLY | os.O_EXCL, 0o644)
        os.write(fd, body)
        os.close(fd)
def listing():
    for _ in range(20):
        os.listdir(folder)
def stat():
    for p in names:
        os.stat(p)
def unlink():
    for p in names:
        os.unlink(p)
out = []
for label, fn, ops in (("create", create, n), ("listing", listing, 20 * n), ("stat", stat, n), ("unlink", unlink, n)):
    c, t = cpu_ns(), time.perf_counter()
    fn()
    wall, used = time.perf_counter() - t, cpu_ns() - c
    out.append("%s %.2f us cpu %.2f us wall" % (label, used / ops / 1e3, wall / ops * 1e6))
print("%-9s %s  [load %s]" % (fs, " | ".join(out), open("/proc/loadavg").read().split()[0]))
PY
        fusermount3 -u "$mnt"
        wait "$pid" || true
        pid=""
    done
done
