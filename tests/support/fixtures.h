/*
 * fixtures.h -- the Windows-made images beside the project.
 *
 * They live in ../shared/fixtures and are never copied into the project:
 * a test unpacks one into a temporary sparse file. When the folder is
 * absent, fixtures_dir() is empty and tests skip, saying so.
 */
#ifndef CORVANE_TEST_FIXTURES_H
#define CORVANE_TEST_FIXTURES_H

#include <cstdint>
#include <string>

/* The fixtures folder: $CORVANE_FIXTURES when set, else ../shared/fixtures
 * beside the source tree; "" when that folder is not there. */
std::string fixtures_dir();

/* Decompresses fixtures_dir()/relative (a .gz file, e.g. "ntfs/ntfs-ptrn.raw.gz")
 * into a sparse file at dest (all-zero 64 KiB blocks stay holes). Answers
 * false when the fixture is missing or cannot be unpacked. Note that both
 * ntfs/ disk images are filled with the pattern "PTRN", so they unpack to
 * their full size (1 GiB and 256 MiB); the bitlocker/ ones stay small. */
bool unpack_fixture(const std::string &relative, const std::string &dest);

struct PartitionExtent {
    uint64_t offset; /* bytes */
    uint64_t size;   /* bytes */
    uint8_t type;
};

/* The index-th (0-based) primary partition of an MBR disk image; false when
 * the image has no MBR (a volume boot sector is not one) or no such
 * partition. Offsets are LBA * 512. */
bool mbr_partition(const std::string &image, int index, PartitionExtent *out);

/* Copies bytes [offset, offset + size) of src into a new sparse file dest. */
bool extract_range(const std::string &src, uint64_t offset, uint64_t size, const std::string &dest);

#endif
