/*
 * vault_engine.h -- packing files and folders into a vault ("lock") and a
 * vault into a new folder ("unlock").
 *
 * Both run synchronously on the caller's thread, read the job's stop flag
 * before every item, record and piece, and report progress through the
 * closure at most once per 0.12 s (plus the one report when the check pass
 * starts).
 *
 * Lock: the chosen items are gathered (symbolic links inside folders are
 * listed in `skipped` and left out, ".DS_Store" files are left out), packed
 * into a temporary ".corvane-" file beside the destination, flushed, read
 * back in full with the page cache dropped, and the plaintext digest
 * compared with the one written. Only then is the temporary file renamed
 * over the destination; on any failure it is removed and whatever stood at
 * the destination is left as it was. A chosen item that does not exist,
 * two chosen items with the same name, a destination inside a chosen item,
 * a file whose size changes while it is packed, a path longer than the
 * record allows and a stream beyond the chunk counter all fail the lock.
 * The password is NFC-normalised before the key is derived.
 *
 * Unlock: the new folder is made inside the destination, named after the
 * vault (" 2", " 3"... when taken), with an exclusive mkdir once the first
 * record has opened, so a wrong password makes no folder; any later failure
 * removes the folder again. The typed password is tried first, then its
 * NFC form. Files get their recorded times; folders get theirs once
 * everything is unpacked.
 */
#ifndef CORVANE_VAULT_ENGINE_H
#define CORVANE_VAULT_ENGINE_H

#include "vault_format.h"

#include <QStringList>

struct VaultProgress {
    int64_t done = 0;
    int64_t total = 0;
    QString current;
    bool verifying = false;
};

struct VaultResult {
    QUuid vaultID;
    QString name;
    int files = 0;
    int64_t bytes = 0;
    QStringList skipped;
};

namespace VaultEngine {

using Progress = std::function<void(const VaultProgress &)>;

VaultResult lock(const QStringList &items, const QString &destination, const QString &name,
                 const QString &password, CopyJob &job, const Progress &progress);

/* Returns the path of the new folder and the result. */
std::pair<QString, VaultResult> unlock(const QString &vault, const QString &password, const QString &destination,
                                       CopyJob &job, const Progress &progress);

/* The folder name a header's name unpacks to (before making it unique). */
QString folderName(const QString &headerName);

} // namespace VaultEngine

#endif
