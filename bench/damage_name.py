#!/usr/bin/env python3
"""Changes one unit of the name in a file record's first $FILE_NAME, in
place, as a damaged byte would: the folder's index keeps the name as it was,
so a check finds the names in disagreement and a repair takes the folder's
copy back.

    bench/damage_name.py IMAGE [RECORD]    (RECORD: 500000, or the first file record in use from it)

Prints the record it changed and the name before and after.
"""
import struct
import sys


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    path = sys.argv[1]
    start = int(sys.argv[2]) if len(sys.argv) == 3 else 500000
    with open(path, "r+b") as f:
        boot = f.read(512)
        sector = struct.unpack_from("<H", boot, 11)[0]
        cluster = sector * boot[13]
        mft_lcn = struct.unpack_from("<Q", boot, 48)[0]
        raw = struct.unpack_from("<b", boot, 64)[0]
        record_size = raw * cluster if raw > 0 else 1 << -raw
        mft = mft_lcn * cluster
        # Record 0's $DATA runs: the table may lie in more than one extent.
        f.seek(mft)
        rec0 = f.read(record_size)
        runs = []
        off = struct.unpack_from("<H", rec0, 20)[0]
        while struct.unpack_from("<I", rec0, off)[0] != 0xFFFFFFFF:
            kind, length = struct.unpack_from("<II", rec0, off)
            if kind == 0x80 and rec0[off + 8]:
                at = off + struct.unpack_from("<H", rec0, off + 32)[0]
                lcn = 0
                while rec0[at]:
                    ls, os_ = rec0[at] & 15, rec0[at] >> 4
                    count = int.from_bytes(rec0[at + 1:at + 1 + ls], "little")
                    delta = int.from_bytes(rec0[at + 1 + ls:at + 1 + ls + os_], "little", signed=True)
                    lcn += delta
                    runs.append((lcn, count))
                    at += 1 + ls + os_
                break
            off += length

        def record_at(n):
            byte = n * record_size
            for lcn, count in runs:
                if byte < count * cluster:
                    return lcn * cluster + byte
                byte -= count * cluster
            return None

        for n in range(start, start + 100000):
            at = record_at(n)
            if at is None:
                break
            f.seek(at)
            rec = bytearray(f.read(record_size))
            flags = struct.unpack_from("<H", rec, 22)[0]
            if rec[:4] != b"FILE" or flags & 3 != 1:
                continue
            off = struct.unpack_from("<H", rec, 20)[0]
            while off + 8 <= record_size and struct.unpack_from("<I", rec, off)[0] != 0xFFFFFFFF:
                kind, length = struct.unpack_from("<II", rec, off)
                if kind == 0x30 and rec[off + 8] == 0:
                    value = off + struct.unpack_from("<H", rec, off + 20)[0]
                    units = rec[value + 64]
                    name = rec[value + 66:value + 66 + 2 * units].decode("utf-16-le")
                    # a unit clear of the fixup bytes at the end of each sector
                    for u in range(1, units):
                        pos = value + 66 + 2 * u
                        if pos % sector < sector - 2 and rec[pos] != ord("q"):
                            rec[pos] = ord("q")
                            f.seek(at + pos)
                            f.write(rec[pos:pos + 1])
                            after = rec[value + 66:value + 66 + 2 * units].decode("utf-16-le")
                            print("record %d: %s -> %s" % (n, name, after))
                            return 0
                    break
                if length == 0:
                    break
                off += length
    print("damage_name: no file record with a name found", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
