/*
 * extension_probe.h -- the look-up behind the extension's state: is our
 * FUSE host here, may it serve, and which other program serves NTFS
 * mounts on this machine.
 *
 * Installed: the "corvanefs" host is found beside the application's
 * program or on PATH. Enabled: installed, the set-up step's setting
 * "extensionEnabled" (bool in the user's defaults) is true, and /dev/fuse
 * opens for reading and writing. Disabled otherwise. The setting is read on
 * the caller's thread; the files are looked at on a worker thread.
 *
 * The other NTFS driver: the ntfs-3g FUSE driver or the kernel's ntfs3 (or
 * its older ntfs) while it serves an NTFS volume, from the mount table (a
 * later mount wins); none while no NTFS volume is mounted by another
 * driver, whatever is installed.
 *
 * MemoryExtensionProbe (twins/) is the twin: answers set by the test, look-ups
 * counted, and answers that can be held back until release().
 */
#ifndef CORVANE_EXTENSION_PROBE_H
#define CORVANE_EXTENSION_PROBE_H

#include "disk_source.h"
#include "settings_store.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

#include <optional>

enum class ExtensionState { unknown = 0, notInstalled = 1, disabled = 2, enabled = 3 };

/* The user-defaults key the set-up step writes once the extension may serve. */
inline constexpr const char *kExtensionEnabledKey = "extensionEnabled";

class ExtensionProbe {
public:
    virtual ~ExtensionProbe() = default;
    virtual QCoro::Task<ExtensionState> state() = 0;
    /* mounts: the mount table; ntfsDevices: the kernel devices of the NTFS
     * volumes known now ("/dev/sdb1"), to tell ntfs-3g's fuseblk mounts
     * from other FUSE block file systems. */
    virtual QCoro::Task<std::optional<QString>> foreignOwner(QList<MountEntry> mounts, QSet<QString> ntfsDevices) = 0;
};

/* Whether the set-up step's setting lets the extension serve ("extensionEnabled"
 * stored as true): the user's half of Enabled, without the look at the host
 * and /dev/fuse. */
bool extensionChosen(const SettingsStore &defaults);

/* The other NTFS driver serving a volume in the mount table, or none. */
std::optional<QString> foreignNTFSDriver(const QList<MountEntry> &mounts, const QSet<QString> &ntfsDevices);

class LinuxExtensionProbe : public ExtensionProbe {
public:
    struct Options {
        /* Folders searched for "corvanefs" before PATH (default: the
         * application's own folder). */
        QStringList hostFolders;
        QString fuseDevice = QStringLiteral("/dev/fuse");
    };
    LinuxExtensionProbe(SettingsStore &defaults, Options options);

    QCoro::Task<ExtensionState> state() override;
    QCoro::Task<std::optional<QString>> foreignOwner(QList<MountEntry> mounts, QSet<QString> ntfsDevices) override;

private:
    SettingsStore &defaults_;
    Options options_;
};

#endif
