#!/usr/bin/env bash
# Counts the requests the kernel sends corvanefs per create (with a 100-byte
# write), stat and unlink, from the host's debug output (-d):
#
#   bench/fuse_requests.sh [CORVANEFS [FILES]]   (defaults: build-bench/bin/corvanefs, 1000)
#
# The volume is an empty mkntfs image in /dev/shm; needs root and /dev/fuse.
# "stat" runs 1.2 s after the creates (the kernel still holds the names, the
# writes left the attributes stale); "stat, names expired" runs again after
# the host's entry time (10 s) ended, as a first stat of each name would.
set -euo pipefail
bin=${1:-$(dirname "$0")/../build-bench/bin/corvanefs}
files=${2:-1000}
. "$(dirname "$0")/mount_scratch.sh" requests
truncate -s 512M "$scratch/v.img"
mkntfs -q -F -f "$scratch/v.img" >/dev/null 2>&1
"$bin" -f -d --name requests "$scratch/v.img" "$mnt" 2>"$scratch/log" >/dev/null &
pid=$!
for _ in $(seq 200); do grep -qs " $mnt " /proc/mounts && break; sleep 0.05; done
grep -qs " $mnt " /proc/mounts || { echo "fuse_requests: no mount" >&2; exit 1; }
mkdir "$mnt/d"
python3 - "$mnt/d" "$files" "$scratch/log" <<'PY'
import collections, os, re, sys, time
folder, n, log = sys.argv[1], int(sys.argv[2]), sys.argv[3]
names = [os.path.join(folder, "f%05d" % i) for i in range(n)]
def lines():
    with open(log, errors="replace") as f:
        return f.read().splitlines()
def phase(fn):
    time.sleep(0.3)
    a = len(lines())
    fn()
    time.sleep(0.3)
    return a, len(lines())
def create():
    for p in names:
        fd = os.open(p, os.O_CREAT | os.O_WRONLY | os.O_EXCL, 0o644)
        os.write(fd, b"x" * 100)
        os.close(fd)
def stat():
    for p in names:
        os.stat(p)
def unlink():
    for p in names:
        os.unlink(p)
spans = {"create": phase(create)}
time.sleep(1.2)
spans["stat"] = phase(stat)
time.sleep(10.5)
spans["stat, names expired"] = phase(stat)
spans["unlink"] = phase(unlink)
text = lines()
for what, (a, b) in spans.items():
    count = collections.Counter(m.group(1) for l in text[a:b] for m in [re.search(r"opcode: (\w+)", l)] if m)
    per = ", ".join("%s %.2f" % (k, v / n) for k, v in count.most_common())
    print("%s: %.2f requests a file (%s)" % (what, sum(count.values()) / n, per))
PY
