/*
 * write_gate.h -- the write gate: what the application tells the extension
 * about writing and keeping volumes awake, kept as "gate.plist" in the
 * shared container.
 *
 * The file is a binary property list holding one dictionary:
 * "lockedVolumes" (array of strings, always written, required when read),
 * "bitLockerWrite" (boolean, only when present) and "awakeVolumes" (array
 * of strings, only when present). Keys a reader does not know are ignored.
 * Only the application writes it, atomically and only when its content
 * changes or the file is missing; a missing container, or a missing,
 * unreadable or undecodable file, reads as the empty gate.
 */
#ifndef CORVANE_SHARED_WRITE_GATE_H
#define CORVANE_SHARED_WRITE_GATE_H

#include "app_group.h"
#include "plist.h"

#include <optional>
#include <string>
#include <vector>

struct WriteGate {
    /* volume keys (upper-cased, sorted ascending) served read-only */
    std::vector<std::string> lockedVolumes;
    /* whether unlocked BitLocker volumes may be written; absent until the
     * user first chooses (readers take absent as false) */
    std::optional<bool> bitLockerWrite;
    /* volume keys (upper-cased, sorted ascending) kept awake; absent when none */
    std::optional<std::vector<std::string>> awakeVolumes;

    bool operator==(const WriteGate &other) const = default;
};

inline constexpr const char *kGateFileName = "gate.plist";

/* Property-list coding of the record. */
bool decodeWriteGate(const plist_value &value, WriteGate *out);
bool decodeWriteGate(const std::vector<uint8_t> &bytes, WriteGate *out);
plist_value encodeWriteGate(const WriteGate &gate);
bool encodeWriteGateBinary(const WriteGate &gate, std::vector<uint8_t> *out);

/* The shared container (the app group's) of this process. */
app_group_container &sharedContainer();

/* Where "gate.plist" lives; "" when there is no container. */
std::string gateFilePath(app_group_container &container);
std::string gateFilePath();

/* The gate as the file says; never fails. */
WriteGate loadWriteGate(app_group_container &container);
WriteGate loadWriteGate();

/* The writers: true when the file holds the result afterwards. */
bool setProtectedVolumes(app_group_container &container, const std::vector<std::string> &locked,
                         const std::vector<std::string> &awake);
bool setProtectedVolumes(const std::vector<std::string> &locked, const std::vector<std::string> &awake);
bool setBitLockerWrite(app_group_container &container, bool allowed);
bool setBitLockerWrite(bool allowed);
bool allowBitLockerWrite();
bool disallowBitLockerWrite();

#endif
