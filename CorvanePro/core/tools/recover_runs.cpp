/*
 * recover_runs.cpp -- copying ticked deleted files out of the drive of the
 * open rescue (see recover_runs.h).
 */
#include "tools/recover_runs.h"

#include "command_runner.h"
#include "detach.h"
#include "helper_tool_runner.h"
#include "tool_disk_guard.h"
#include "tool_center.h"

#include "app_name.h"
#include "texts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUrl>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/* This file's texts; French and Spanish in the catalogue under "ToolRecover". */
struct ToolRecoverText {
    Q_DECLARE_TR_FUNCTIONS(ToolRecover)
};

/* A folder part as it may be written: no ":", no "." or "..". */
std::optional<QString> folderPart(QString part)
{
    part = trimSpacesAndTabs(part.replace(QLatin1Char(':'), QLatin1Char('-')));
    if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
        return std::nullopt;
    part.replace(QLatin1Char('/'), QLatin1Char('-'));
    return part;
}

/* Copies the scratch file into a new file at path (0600); false when path
 * exists (errno EEXIST) or anything fails (the new file is then removed). */
bool copyInto(const QString &scratch, const QString &path)
{
    const int in = ::open(QFile::encodeName(scratch).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    const int out = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0) {
        const int e = errno;
        ::close(in);
        errno = e;
        return false;
    }
    std::vector<char> buffer(1 << 20);
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer.data() + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok)
            break;
    }
    if (::fsync(out) != 0)
        ok = false;
    if (::close(out) != 0)
        ok = false;
    ::close(in);
    if (!ok) {
        ::unlink(QFile::encodeName(path).constData());
        errno = EIO;
    }
    return ok;
}

} // namespace

RecoverRuns::RecoverRuns(ToolCenter &host, HelperToolRunner &runner, ToolDiskGuard &guard, ToolDrives &drives,
                         DeletedRuns &rescue, QObject *parent)
    : RescueRun(host, runner, guard, drives, parent), rescue_(rescue)
{
}

void RecoverRuns::recoverRecords(const QVariantList &records, const QString &folder, bool keepFolders)
{
    /* a file URL or a plain path */
    const QUrl url(folder);
    const QString path = url.isLocalFile() ? url.toLocalFile() : folder.startsWith(QLatin1Char('/')) ? folder : QString();
    if (path.isEmpty())
        return;
    QSet<quint64> wanted;
    for (const QVariant &v : records)
        wanted.insert(v.toULongLong());
    QList<DeletedFile> files;
    for (const DeletedFile &f : rescue_.deletedFiles())
        if (wanted.contains(f.record))
            files << f;
    detach(recover(files, path, keepFolders));
}

QString RecoverRuns::recoveredFileName(const QString &name)
{
    QString clean = name;
    clean.replace(QLatin1Char('/'), QLatin1Char('-')).replace(QLatin1Char(':'), QLatin1Char('-'));
    clean = trimSpacesAndTabs(clean);
    if (clean.isEmpty() || clean == QLatin1String(".") || clean == QLatin1String(".."))
        clean = QStringLiteral("file");
    return clean;
}

bool RecoverRuns::placeRecoveredFile(const QString &scratch, const DeletedFile &file, const QString &destination,
                                    bool keepFolders)
{
    QString folder = destination;
    if (keepFolders && !file.carved && file.folderState != DeletedFile::FolderState::unknown) {
        for (const QString &part : file.recycleFolderLabel())
            if (const std::optional<QString> p = folderPart(part))
                folder += QLatin1Char('/') + *p;
        QDir().mkpath(folder);
    }
    const QString clean = recoveredFileName(file.name);
    /* The extension after the last dot, unless the dot begins the name. */
    const qsizetype dot = clean.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? clean.left(dot) : clean;
    const QString extension = dot > 0 ? clean.mid(dot + 1) : QString();
    QString candidate = folder + QLatin1Char('/') + clean;
    for (int k = 2;; k++) {
        if (!QFileInfo::exists(candidate) && !QFileInfo(candidate).isSymLink()) {
            if (copyInto(scratch, candidate))
                break;
            if (errno != EEXIST)
                return false;
        }
        if (k > 100000)
            return false;
        candidate = folder + QLatin1Char('/') + base + QLatin1Char(' ') + QString::number(k) +
                    (extension.isEmpty() ? QString() : QLatin1Char('.') + extension);
    }
    if (!file.carved && file.modified.isValid()) {
        QFile f(candidate);
        if (f.open(QIODevice::ReadWrite))
            f.setFileTime(file.modified, QFileDevice::FileModificationTime);
    }
    return true;
}

QCoro::Task<> RecoverRuns::recover(QList<DeletedFile> files, QString destination, bool keepFolders)
{
    const std::optional<QString> rescue = rescue_.rescueDriveID();
    if (busy() || files.isEmpty() || !rescue || !ToolCenter::validBSDName(*rescue))
        co_return;
    const QString drive = *rescue;
    if (guard_.pathIsOnDisk({destination}, drive)) {
        /* shown again when the same refusal comes twice */
        setOutcome(std::nullopt);
        setOutcome(ToolOutcome{
            ToolOutcome::failure,
            ToolRecoverText::tr("That folder is on the drive being recovered. Choose a folder on another drive, so nothing is written "
                 "over the files you want back.")});
        co_return;
    }
    beginRun(ToolKind::rescue, QString());
    const qsizetype total = files.size();
    int recovered = 0;
    QStringList failed;
    bool disconnected = false;
    const QString reason =
        ToolRecoverText::tr("%1 needs direct access to the drive to recover files.").arg(QString::fromStdString(appDisplayName()));
    for (qsizetype i = 0; i < total; i++) {
        const DeletedFile &file = files[i];
        setStage(ToolRecoverText::tr("Recovering %1 of %2: %3").arg(QString::number(i + 1), QString::number(total), file.name));
        const QString scratch = runner_.sideFile(QStringLiteral("recover"));
        HelperRun run;
        if (file.carved)
            run.arguments = {QStringLiteral("/dev/r") + drive, QStringLiteral("carve-read"), QString::number(file.record),
                             QString::number(file.size), scratch};
        else
            run.arguments = {QStringLiteral("/dev/r") + drive, QStringLiteral("undelete"), QString::number(file.record),
                             scratch};
        run.reason = reason;
        run.authorised = i > 0;
        run.stoppable = true;
        const CommandResult result = co_await runner_.runHelperTool(run, this);
        const QString message = result.error.isEmpty() ? result.output : result.error;
        if (message.trimmed().toLower().contains(QLatin1String("user canceled")) || ToolCenter::isStoppedError(result)) {
            QFile::remove(scratch);
            break;
        }
        if (result.status != 0) {
            failed << file.name;
            QFile::remove(scratch);
            if (ToolCenter::isDisconnectError(message.trimmed())) {
                disconnected = true;
                break;
            }
            continue;
        }
        if (placeRecoveredFile(scratch, file, destination, keepFolders))
            recovered++;
        else
            failed << file.name;
        QFile::remove(scratch);
    }
    setOutcome(ToolOutcome{recovered >= 1 ? ToolOutcome::success : ToolOutcome::failure,
                           recoveredText(recovered, failed, disconnected, destination)});
    endRun();
}

QString RecoverRuns::recoveredText(int recovered, const QStringList &failed, bool disconnected,
                                   const QString &destination)
{
    const QString folderName = QFileInfo(QDir::cleanPath(destination)).fileName();
    QString text =
        recovered == 1
            ? ToolRecoverText::tr("1 file recovered into “%1”. Open it to check: a recovered file can be damaged if part of it "
                                  "was overwritten.")
                  .arg(folderName)
            : ToolRecoverText::tr("%1 files recovered into “%2”. Open them to check: a recovered file can be damaged if part of "
                                  "it was overwritten.")
                  .arg(QString::number(recovered), folderName);
    if (!failed.isEmpty())
        text += QLatin1Char(' ') + ToolRecoverText::tr("Could not be recovered: %1.").arg(failed.mid(0, 5).join(QStringLiteral(", ")));
    if (disconnected)
        text += QLatin1Char(' ') + ToolCenter::disconnectText();
    return text;
}
