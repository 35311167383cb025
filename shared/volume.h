/*
 * volume.h -- the state of a served volume, and volume keys.
 */
#ifndef CORVANE_SHARED_VOLUME_H
#define CORVANE_SHARED_VOLUME_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

/* The state of one served volume as the extension publishes it; the raw
 * value is the number that travels in the state notification. */
enum class VolumeState : uint64_t {
    unknown = 0,             /* nothing published yet, or closed cleanly */
    readWrite = 1,
    readOnlyRequested = 2,   /* mount options, the gate's locked list, or BitLocker writing not allowed */
    readOnlyDirty = 3,       /* marked dirty and not made clean */
    readOnlyHibernated = 4,  /* Windows hibernated, or the journal not clean */
    readOnlyDevice = 5,      /* the device is write-protected */
    readOnlyUnsupported = 6, /* the read-write remount failed otherwise */
    writeError = 7,          /* a write failed, or the last unmount could not write everything */
    readOnlyDamaged = 8,     /* damage that the mount-time repair does not fix */
    lockedBitLocker = 9,     /* a BitLocker volume without its key */
};

/* The state of a raw value; none for 10 and above. */
std::optional<VolumeState> volumeStateFromRaw(uint64_t raw);
inline uint64_t rawValue(VolumeState state) { return static_cast<uint64_t>(state); }

/* A volume's key: its UUID text when not empty, else its name, "|" and its
 * media size in decimal. */
std::string volumeKey(const std::string &uuid, const std::string &name, uint64_t mediaSize);

/* The identifier the extension gives an NTFS volume: "CORVAN", 0x85 0x00,
 * then the volume's serial number, most significant byte first, with the
 * two top bits of its first byte set to the RFC 4122 variant. */
std::array<uint8_t, 16> ntfsVolumeIdentifier(uint64_t serial);
/* Sixteen bytes as upper-case hexadecimal, 8-4-4-4-12. */
std::string identifierText(const std::array<uint8_t, 16> &bytes);
/* The identifier text of an NTFS volume whose serial number is written as
 * hexadecimal digits, most significant first (as udev and blkid give it:
 * "45C6257E5C25BA9A"); "" when the text is not 1 to 16 hexadecimal digits. */
std::string ntfsVolumeIdentifierText(const std::string &serialHex);

/* The key as the write gate keeps it: upper-cased (the whole of Unicode,
 * character by character; text that is not UTF-8 keeps its odd bytes). */
std::string upperCasedKey(const std::string &key);

/* A settings list as the write gate gets it: every key upper-cased, sorted ascending. */
std::vector<std::string> gateKeyList(const std::vector<std::string> &keys);

#endif
