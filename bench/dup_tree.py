#!/usr/bin/env python3
"""Makes the duplicate finder's bench tree: FILES files (50,000) of about
1 GB in nested folders, in the mix a photo and document drive has.

    bench/dup_tree.py ROOT [FILES]

- most files have a size of their own (log-spread, 1 KiB to 64 KiB);
- some share their size with others but differ from the first bytes on;
- a few share their size and differ only in their last byte;
- true duplicate groups of 2 to 5 copies, small and large;
- a few large files of 4 to 16 MiB, one in three duplicated;
- a few small identical files under 4096 bytes (never candidates).
The same FILES always gives the same tree (fixed seed)."""
import os
import random
import sys


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    root = sys.argv[1]
    total = int(sys.argv[2]) if len(sys.argv) > 2 else 50000
    rng = random.Random(58)
    plan = []  # (content, copies) or (list of contents)

    def logsize(lo, hi):
        return int(lo * (hi / lo) ** rng.random())

    scale = total / 50000
    # true duplicates: groups of 2-5 small to medium files
    dup_files = 0
    while dup_files < int(11000 * scale):
        copies = rng.choice((2, 2, 2, 3, 3, 4, 5))
        plan.append([rng.randbytes(logsize(4096, 96 * 1024))] * copies)
        dup_files += copies
    # large files, one in three duplicated
    for i in range(max(1, int(12 * scale))):
        data = rng.randbytes(logsize(4 << 20, 16 << 20))
        plan.append([data] * (2 if i % 3 == 0 else 1))
    # same size, different from the first bytes: groups of 2-4
    same = 0
    while same < int(9000 * scale):
        size = logsize(4096, 64 * 1024)
        k = rng.choice((2, 3, 4))
        plan.append([rng.randbytes(size) for _ in range(k)])
        same += k
    # same size, differing only in the last byte
    for _ in range(max(1, int(250 * scale))):
        data = bytearray(rng.randbytes(logsize(8192, 1 << 20)))
        other = bytearray(data)
        other[-1] ^= 0xFF
        plan.append([bytes(data), bytes(other)])
    # small identical files, below the candidates' floor
    for _ in range(max(1, int(500 * scale))):
        plan.append([rng.randbytes(rng.randrange(100, 4096))] * 2)
    used = sum(len(p) for p in plan)
    # the rest: files of their own size
    for _ in range(max(0, total - used)):
        plan.append([rng.randbytes(logsize(1024, 64 * 1024))])
    files = [c for p in plan for c in p]
    rng.shuffle(files)
    os.makedirs(root, exist_ok=True)
    nbytes = 0
    for i, content in enumerate(files[:total]):
        folder = os.path.join(root, "d%02d" % (i % 50), "s%02d" % (i // 50 % 20))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "f%06d.bin" % i), "wb") as f:
            f.write(content)
        nbytes += len(content)
    print("%d files, %.0f MB in %s" % (min(total, len(files)), nbytes / 1e6, root))


if __name__ == "__main__":
    main()
