/*
 * disk_monitor.h -- the application's view of the disks: what a disk
 * record answers (volume key, NTFS test, spinning-disk guess, file-system
 * name), the monitor that keeps every disk and the NTFS volumes among them,
 * and the actions that unmount, mount and eject.
 *
 * The monitor listens to a DiskSource (disk_source.h). Records are keyed by
 * product name ("disk4s1"); users see DiskInfo::devicePath. A mounted
 * external volume that vanishes is reported through onUnsafeRemoval before
 * onChange. Linux asks nobody before it mounts, so holdSystemMounts is a
 * flag the owner reads with approveMount() when it finds a system mount.
 *
 * DiskActions answer nothing on success or a finished sentence in the
 * current language.
 */
#ifndef CORVANE_DISK_MONITOR_H
#define CORVANE_DISK_MONITOR_H

#include "disk_control.h"
#include "disk_source.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

/* ---- what a record answers ---- */
/* The UUID text when not empty, else name, "|" and media size in decimal. */
QString volumeKey(const DiskInfo &info);
bool isNTFSVolume(const DiskInfo &info);
bool isRotational(const DiskInfo &info);
QString fileSystemDisplayName(const DiskInfo &info);

/* The sentence for a refused request. */
QString dissentText(const DiskDissent &dissent);
/* "The drive is no longer connected." */
QString noLongerConnectedText();

class DiskMonitor : public QObject {
    Q_OBJECT
public:
    explicit DiskMonitor(DiskSource &source, QObject *parent = nullptr);

    std::function<void()> onChange;
    std::function<void(const DiskInfo &)> onUnsafeRemoval;
    bool holdSystemMounts = false;

    /* NTFS volumes and every disk, by product name. */
    const QMap<QString, DiskInfo> &disks() const { return disks_; }
    const QMap<QString, DiskInfo> &allDisks() const { return allDisks_; }
    bool started() const { return started_; }

    /* Starts listening; does nothing the second time. */
    void start();
    /* Re-reads every known disk; one onChange when any record changed. */
    void rescan();
    /* None to let a mount of this volume stand; else the dissent. */
    std::optional<DiskDissent> approveMount(const DiskInfo &info) const;

private:
    void described(const DiskInfo &info);
    void disappeared(const QString &bsdName);
    /* Keeps the description; false when it is the one already kept. */
    bool record(const DiskInfo &info);

    DiskSource &source_;
    bool started_ = false;
    QMap<QString, DiskInfo> disks_;
    QMap<QString, DiskInfo> allDisks_;
    /* a mounted volume last described with nothing readable on it: what it was */
    QMap<QString, DiskInfo> lastMounted_;
};

class DiskActions {
public:
    DiskActions(DiskSource &source, DiskControl &control) : source_(source), control_(control) {}

    /* One volume, or with whole every mounted volume of its whole disk. */
    QCoro::Task<std::optional<QString>> unmount(QString bsdName, bool whole);
    /* Unmounts every volume of the disk, then powers it off; a disk gone
     * between the two counts as ejected, and a refused power-off is not
     * reported. */
    QCoro::Task<std::optional<QString>> eject(QString wholeBSDName);
    /* Mounts at the system's default place; readOnly does not change the
     * request. */
    QCoro::Task<std::optional<QString>> mount(QString bsdName, bool readOnly);
    /* A volume of another file system than NTFS checked and repaired with
     * the system's checker: unmounted first and mounted again after when
     * it was mounted. */
    QCoro::Task<std::optional<QString>> checkAndRepair(QString bsdName);

private:
    DiskSource &source_;
    DiskControl &control_;
};

#endif
