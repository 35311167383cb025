#!/usr/bin/env bash
# Carving real files: `veskal carve` against PhotoRec (Debian's testdisk
# package, run as an independent tool) on the same NTFS volume. The volume
# is the carve corpus test's: real files of each kind found under
# /usr/share, laid contiguously into free clusters that lie in pieces,
# many between the pieces of files stored in fragments. Both tools scan the
# volume's free space; a file counts as recovered when a tool's output is
# byte for byte the file. Prints recall per kind for both, the outputs that
# start where no laid file starts, and the times and peak memory.
#
#   bench/carve_photorec.sh [BUILD_DIR] [FILES_PER_KIND]
#
# BUILD_DIR must hold bin/veskal and bin/veskal_tests (the corpus is made by
# the test program); an optimised build gives the fair time. Needs root,
# /dev/fuse, the ntfs-3g tools and photorec.
set -euo pipefail
build=${1:-build}
per_kind=${2:-100}
veskal="$build/bin/veskal"
tests="$build/bin/veskal_tests"
for tool in "$veskal" "$tests"; do
    [ -x "$tool" ] || { echo "no $tool: build first" >&2; exit 1; }
done
command -v photorec >/dev/null || { echo "photorec is not installed (Debian package testdisk)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "making the corpus ($per_kind files of each kind at most) ..."
CORVANE_CARVE_CORPUS_OUT="$work" CORVANE_CARVE_CORPUS_PER_KIND="$per_kind" \
    "$tests" --gtest_filter='VeskalCarveCorpus.*' >"$work/test.log" 2>&1 ||
    { cat "$work/test.log" >&2; echo "the corpus test failed (its output above)" >&2; }
image="$work/corpus.img"
[ -s "$work/manifest.tsv" ] || { echo "no corpus was made" >&2; exit 1; }
grep '^note:' "$work/test.log" || true
cat "$image" >/dev/null # both tools read from the page cache

measure() { # name command... -> "seconds peak_kib" in $work/name.time
    local name=$1
    shift
    /usr/bin/time -f '%e %M' -o "$work/$name.time" "$@" >"$work/$name.out" 2>&1
}

# veskal: the list, then every hit copied out.
measure veskal "$veskal" "$image" carve "$work/list.txt"
mkdir "$work/veskal"
while IFS=$'\t' read -r offset length kind; do
    "$veskal" "$image" carve-read "$offset" "$length" "$work/veskal/$offset.$kind"
done <"$work/list.txt"

# PhotoRec: free space only, its default file types.
mkdir "$work/photorec"
(cd "$work" && measure photorec photorec /log /d "$work/photorec/recup" /cmd "$image" freespace,search)

python3 - "$work" <<'EOF'
import hashlib, os, re, sys
work = sys.argv[1]

def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()

corpus = {}    # digest -> kind, for the contiguous files
starts = set() # where every laid file starts, the fragmented ones too
kinds = {}
laid_bytes = 0
with open(os.path.join(work, "manifest.tsv")) as m:
    for line in m:
        offset, length, kind, contiguous, name = line.rstrip("\n").split("\t", 4)
        starts.add(int(offset))
        if contiguous == "1":
            d = digest(name)
            corpus[d] = kind
            kinds[kind] = kinds.get(kind, 0) + 1
            laid_bytes += int(length)

def outputs(folder):
    for root, _, files in os.walk(folder):
        for f in files:
            if f in ("report.xml",):
                continue
            yield os.path.join(root, f)

# veskal's copies are named by their offset; PhotoRec names its files
# after their first sector.
def start_of(path, folder):
    name = os.path.basename(path)
    if folder.endswith("veskal"):
        return int(name.split(".")[0])
    m = re.match(r"[ft](\d+)", name)
    return int(m.group(1)) * 512 if m else -1

def score(folder):
    found, stray, count = {}, 0, 0
    seen = set()
    for path in outputs(folder):
        count += 1
        d = digest(path)
        if d in corpus and d not in seen:
            seen.add(d)
            found[corpus[d]] = found.get(corpus[d], 0) + 1
        if start_of(path, folder) not in starts:
            stray += 1
    return found, stray, count

ours, ours_stray, ours_count = score(os.path.join(work, "veskal"))
theirs, theirs_stray, theirs_count = score(os.path.join(work, "photorec"))
files = sum(kinds.values())
print("%d contiguous files laid (%.1f MiB, %d kinds) on a %.0f MiB volume"
      % (files, laid_bytes / 1048576.0, len(kinds), os.path.getsize(os.path.join(work, "corpus.img")) / 1048576.0))
print("%-6s %6s %14s %14s" % ("kind", "files", "veskal carve", "photorec"))
for kind in sorted(kinds):
    print("%-6s %6d %14d %14d" % (kind, kinds[kind], ours.get(kind, 0), theirs.get(kind, 0)))
print("%-6s %6d %14d %14d" % ("all", files, sum(ours.values()), sum(theirs.values())))
print("outputs: veskal %d, %d starting where no file starts; photorec %d, %d starting where no file starts"
      % (ours_count, ours_stray, theirs_count, theirs_stray))
for name in ("veskal", "photorec"):
    with open(os.path.join(work, name + ".time")) as t:
        seconds, kib = t.read().split()[-2:]
    print("%-8s %7.2f s  peak %6.1f MB" % (name, float(seconds), int(kib) / 1024.0))
EOF
