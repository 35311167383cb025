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

/* The fixtures folder, or "" when it is not there. */
std::string fixtures_dir();

/* Decompresses fixtures_dir()/relative (a .gz file, e.g. "ntfs/ntfs-ptrn.raw.gz")
 * into a sparse file at dest. Answers false when the fixture is missing or
 * cannot be unpacked. */
bool unpack_fixture(const std::string &relative, const std::string &dest);

struct PartitionExtent {
    uint64_t offset; /* bytes */
    uint64_t size;   /* bytes */
    uint8_t type;
};

/* The index-th (0-based) primary partition of an MBR disk image; false when
 * the image has no MBR or no such partition. */
bool mbr_partition(const std::string &image, int index, PartitionExtent *out);

/* Copies bytes [offset, offset + size) of src into a new sparse file dest. */
bool extract_range(const std::string &src, uint64_t offset, uint64_t size, const std::string &dest);

#endif
