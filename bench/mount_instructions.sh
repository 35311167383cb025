#!/usr/bin/env bash
# Instructions the host executes per create (with a 100-byte write), stat,
# listed name and unlink through the mount, counted by callgrind: unlike
# times, the counts stay the same on a busy machine, so two builds compare
# to within a percent where their rates move by a quarter from run to run.
#
#   bench/mount_instructions.sh CORVANEFS [FILES]   (default 1000 files in one folder)
#
# The host runs under valgrind --tool=callgrind on a fresh copy of an empty
# volume in /dev/shm; each phase is counted between callgrind_control
# --zero and --dump. The listing phase lists the folder 5 times (its count
# is per name listed). Kernel work and the waits are not counted. Needs
# root, /dev/fuse, mkntfs and valgrind.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: bench/mount_instructions.sh CORVANEFS [FILES]" >&2; exit 2; }
bin=$(realpath "$1")
files=${2:-1000}
[[ "$files" =~ ^[1-9][0-9]*$ ]] || { echo "mount_instructions: FILES must be a positive number" >&2; exit 2; }
. "$(dirname "$0")/mount_scratch.sh" instr
truncate -s 1G "$scratch/v.img"
mkntfs -q -F -f "$scratch/v.img" >/dev/null 2>&1
valgrind --tool=callgrind --callgrind-out-file="$scratch/cg.%p.out" "$bin" -f --name instructions \
    "$scratch/v.img" "$mnt" >/dev/null 2>"$scratch/valgrind.log" &
pid=$!
for _ in $(seq 600); do grep -qs " $mnt " /proc/mounts && break; sleep 0.1; done
grep -qs " $mnt " /proc/mounts || { echo "mount_instructions: no mount" >&2; exit 1; }
python3 - "$mnt" "$files" "$pid" <<'PY'
import os, subprocess, sys
mnt, n, pid = sys.argv[1], int(sys.argv[2]), sys.argv[3]
folder = os.path.join(mnt, "d")
os.mkdir(folder)
names = [os.path.join(folder, "small_file_%05d.txt" % i) for i in range(n)]
def control(*args):
    subprocess.run(["callgrind_control", *args, pid], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
def phase(label, fn):
    control("--zero")
    fn()
    control("--dump=" + label)
def create():
    for p in names:
        fd = os.open(p, os.O_CREAT | os.O_WRONLY | os.O_EXCL, 0o644)
        os.write(fd, b"x" * 100)
        os.close(fd)
def stat():
    for p in names:
        os.stat(p)
def listing():
    for _ in range(5):
        assert len(os.listdir(folder)) == n
def unlink():
    for p in names:
        os.unlink(p)
phase("create", create)
phase("stat", stat)
phase("listing", listing)
phase("unlink", unlink)
PY
fusermount3 -u "$mnt"
wait "$pid" || true
pid=""
for f in "$scratch"/cg.*.out.*; do
    label=$(grep -m1 "^desc: Trigger" "$f" | awk '{print $NF}')
    count=$(grep -m1 "^summary:" "$f" | awk '{print $2}')
    per=$files
    [ "$label" != listing ] || per=$((files * 5))
    awk -v l="$label" -v c="$count" -v n="$per" 'BEGIN { printf "%-8s %8.0f instructions a %s\n", l, c / n, l == "listing" ? "name" : "file" }'
done | sort
