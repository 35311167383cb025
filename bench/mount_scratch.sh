# bench/mount_scratch.sh NAME -- sourced by the mount benchmarks: $scratch,
# a folder in /dev/shm for the images, and $mnt, a mount point; at exit the
# mount is ended, the host's process ($pid, when set) waited for, and both
# folders removed.
scratch=$(mktemp -d "/dev/shm/corvane-$1.XXXXXX")
mnt=$(mktemp -d "${TMPDIR:-/tmp}/corvane-$1-mnt.XXXXXX")
pid=""
cleanup() {
    if grep -qs " $mnt " /proc/mounts; then fusermount3 -u "$mnt" || true; fi
    [ -z "$pid" ] || wait "$pid" 2>/dev/null || true
    rmdir "$mnt" 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT
