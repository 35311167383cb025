/*
 * drive.h -- one NTFS volume as the application shows and handles it, and
 * the one status every view derives from it.
 *
 * A Drive joins the disk record (disk_source.h) with who mounted the
 * volume, the state the extension published (shared/volume.h), the
 * capacity and what the application is doing to it. Texts are made in the
 * current language when asked for.
 *
 * Capacity: measureCapacity() runs statvfs on a thread of its own, never on
 * the caller's: a hung FUSE mount stalls that thread, not the window.
 */
#ifndef CORVANE_DRIVE_H
#define CORVANE_DRIVE_H

#include "disk_source.h"
#include "volume.h"

#include <QString>
#include <QCoro/QCoroTask>

#include <cstdint>
#include <optional>
#include <variant>

enum class ExtensionState; /* extension_probe.h */
struct WriteGate;           /* write_gate.h */

enum class Mounter { none, corvane, system };
enum class DriveActivity { mounting, unmounting, ejecting };

struct DriveProblem {
    enum Kind { failed, needsAccess } kind = failed;
    QString text;   /* failed: the sentence to show */
    bool operator==(const DriveProblem &o) const
    {
        return kind == o.kind && (kind == needsAccess || text == o.text);
    }
};

struct DriveStatus {
    enum Kind { working, readWrite, readOnly, systemReadOnly, unmounted, lockedBitLocker, error } kind = unmounted;
    QString text;   /* working: what is being done */
    bool operator==(const DriveStatus &o) const { return kind == o.kind && (kind != working || text == o.text); }
};

/* Who mounted a volume, from its record: our FUSE host, or anyone else. */
Mounter mounterOf(const DiskInfo &info);

struct Drive {
    DiskInfo info;
    Mounter mounter = Mounter::none;
    bool mountedReadOnly = false;
    VolumeState state = VolumeState::unknown;
    int64_t totalBytes = 0;
    int64_t freeBytes = 0;
    std::optional<DriveActivity> activity;
    std::optional<DriveProblem> problem;
    uint64_t repairs = 0;
    uint64_t bitLocker = 0;

    bool operator==(const Drive &) const = default;

    /* A mount of the system's own driver is read-write or read-only as its
     * mount flags say (mountedReadOnly), not read-only by kind. */
    DriveStatus status() const;
    /* gate: the write gate as it reads now (only the BitLocker row needs it). */
    std::optional<QString> readOnlyReasonText(const WriteGate &gate) const;
    std::optional<QString> readOnlyReasonText() const;
    QString fileSystemLabel() const;
    double usedFraction() const;
    QString volumeKey() const;
    /* The file system's size when measured, else the medium's; what of it
     * is used (never below 0). */
    int64_t capacityBytes() const;
    int64_t usedBytes() const;

    /* BitLocker, from the bits the extension published (bitLocker): bit 0
     * marks the volume, the protector bits are known once any is set. */
    bool isBitLocker() const;
    bool protectorsKnown() const;
    bool hasPassword() const;
    bool hasRecoveryKey() const;
    /* protection suspended: the volume opens without a secret */
    bool suspended() const;
    /* Something the user can type, or nothing at all: the volume opens here
     * (a TPM or startup key alone does not). */
    bool unlockable() const;
};

QString activityText(DriveActivity activity);
QString statusLabel(const DriveStatus &status);

/* A share as a percentage; a value that is not a finite number shows "–". */
QString percentShownText(double fraction);

/* The extension state from the installed modules' (identifier, enabled)
 * pairs; none: the list could not be had. */
ExtensionState extensionStateOf(const std::optional<QList<std::pair<QString, bool>>> &modules);

struct Capacity {
    int64_t totalBytes = 0;
    int64_t freeBytes = 0;
};
/* Capacity of the file system mounted at path, read off the calling thread;
 * none when it cannot be read. */
QCoro::Task<std::optional<Capacity>> measureCapacity(QString path);

#endif
