/*
 * copy_panes.cpp -- the path rules of the copy pane's forms.
 */
#include "copy_panes.h"

#include "copy_presets.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QVariantMap>

#include <algorithm>

#include <sys/stat.h>

// Turns what the forms hold, file URLs or plain paths, into one comparable spelling and answers
// questions about it. Input is reduced by localPath, and for comparing and display by standardPath
// on top of it; results that name an item go back as file URLs through fileUrl. The comparisons
// work on text alone, while the listing, the typed folder and the places look at the disk. The
// functions are static and keep no state between calls, so they need no set order.
QString CopyRules::localPath(const QString &url)
{
    const QUrl u(url);
    if (u.isLocalFile())
        return u.toLocalFile();
    return url;
}

QString CopyRules::standardPath(const QString &url)
{
    const QString path = localPath(url);
    // Without this, an empty path would resolve to the working directory and seem to name a real
    // folder.
    if (path.isEmpty())
        return QString();
    return QDir::cleanPath(QDir::current().absoluteFilePath(path));
}

QString CopyRules::fileUrl(const QString &path)
{
    return QUrl::fromLocalFile(path).toString();
}

bool CopyRules::isFileUrl(const QString &url)
{
    return QUrl(url).isLocalFile();
}

bool CopyRules::sameItem(const QString &a, const QString &b)
{
    return standardPath(a) == standardPath(b);
}

namespace {

// The closing slash makes prefix tests stop at whole components: "/a/bc/" does not begin with
// "/a/b/", though "/a/bc" begins with "/a/b". The root keeps its single slash, so it still counts
// as a prefix of absolute paths.
QString withSlash(const QString &path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

} // namespace

bool CopyRules::destinationInside(const QString &destination, const QStringList &items)
{
    if (destination.isEmpty())
        return false;
    const QString d = withSlash(standardPath(destination));
    // An empty item is skipped because withSlash would turn it into "/", which holds any
    // destination.
    for (const QString &item : items)
        if (!item.isEmpty() && d.startsWith(withSlash(standardPath(item)), Qt::CaseSensitive))
            return true;
    return false;
}

bool CopyRules::foldersNested(const QString &a, const QString &b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    const QString pa = withSlash(standardPath(a)), pb = withSlash(standardPath(b));
    return pa.startsWith(pb, Qt::CaseSensitive) || pb.startsWith(pa, Qt::CaseSensitive);
}

bool CopyRules::isDirectory(const QString &url)
{
    return QFileInfo(localPath(url)).isDir();
}

bool CopyRules::exists(const QString &url)
{
    const QString path = localPath(url);
    struct stat st;
    // lstat looks at the link itself, so a link whose target is gone still counts as present.
    return !path.isEmpty() && lstat(QFile::encodeName(path).constData(), &st) == 0;
}

QString CopyRules::lastComponent(const QString &url)
{
    const QString path = standardPath(url);
    // The root ends in the separator, so section would give an empty name for it.
    if (path == QLatin1String("/"))
        return path;
    return path.section(QLatin1Char('/'), -1);
}

QString CopyRules::abbreviated(const QString &url)
{
    const QString path = standardPath(url);
    const QString home = QDir::homePath();
    // The added slash keeps "/home/anna" from being shortened when home is "/home/ann". With home
    // at "/" nothing is abbreviated.
    if (home != QLatin1String("/") && (path == home || path.startsWith(home + QLatin1Char('/'))))
        return QLatin1Char('~') + path.mid(home.size());
    return path;
}

QString CopyRules::parentAbbreviated(const QString &url)
{
    const QString path = standardPath(url);
    if (path.isEmpty() || path == QLatin1String("/"))
        return path;
    const int cut = path.lastIndexOf(QLatin1Char('/'));
    // For "/etc" the last slash is at 0 and left(0) would be empty, so the parent is given as "/".
    return abbreviated(cut <= 0 ? QStringLiteral("/") : path.left(cut));
}

QString CopyRules::resolveBookmark(const QString &base64)
{
    // Malformed Base64 is refused whole rather than decoded with the bad characters skipped.
    auto decoded = QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return QString();
    const QString path = pathFromBookmark(*decoded);
    if (path.isEmpty() || !exists(path))
        return QString();
    return fileUrl(path);
}

QVariantList CopyRules::folderEntries(const QString &folderUrl, bool foldersOnly)
{
    QDir dir(localPath(folderUrl));
    // An empty path must be caught here, since QDir takes it as the working directory.
    if (folderUrl.isEmpty() || !dir.exists())
        return {};
    QDir::Filters filters = QDir::Dirs | QDir::NoDotAndDotDot;
    if (!foldersOnly)
        filters |= QDir::Files;
    QFileInfoList found = dir.entryInfoList(filters, QDir::NoSort);
    QCollator collator;
    // Digits compare as numbers, so "file2" comes before "file10".
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(found.begin(), found.end(), [&](const QFileInfo &a, const QFileInfo &b) {
        if (a.isDir() != b.isDir())
            return a.isDir();
        return collator.compare(a.fileName(), b.fileName()) < 0;
    });
    QVariantList out;
    for (const QFileInfo &info : found) {
        if (info.fileName().startsWith(QLatin1Char('.')))
            continue;
        out << QVariantMap{{QStringLiteral("name"), info.fileName()},
                           {QStringLiteral("url"), fileUrl(info.filePath())},
                           {QStringLiteral("folder"), info.isDir()}};
    }
    return out;
}

QString CopyRules::parentFolder(const QString &url)
{
    const QString path = standardPath(url);
    if (path.isEmpty() || path == QLatin1String("/"))
        return QString();
    return fileUrl(QFileInfo(path).path());
}

QString CopyRules::homeFolder()
{
    return fileUrl(QDir::homePath());
}

QString CopyRules::typedFolder(const QString &text)
{
    QString t = text.trimmed();
    if (t == QLatin1String("~"))
        t = QDir::homePath();
    else if (t.startsWith(QLatin1String("~/")))
        t = QDir::homePath() + t.mid(1);
    const QString path = standardPath(t);
    if (path.isEmpty() || !QDir::isAbsolutePath(path) || !QFileInfo(path).isDir())
        return QString();
    return fileUrl(path);
}

QVariantList CopyRules::places()
{
    QVariantList out{QVariantMap{{QStringLiteral("name"), QFileInfo(QDir::homePath()).fileName()},
                                 {QStringLiteral("url"), homeFolder()}}};
    // Home is seeded here, and add records what it accepts, so a folder mounted more than once is
    // listed once.
    QStringList seen{QDir::homePath()};
    auto add = [&](const QString &path) {
        const QString clean = QDir::cleanPath(path);
        if (seen.contains(clean) || !QFileInfo(clean).isDir())
            return;
        seen << clean;
        out << QVariantMap{{QStringLiteral("name"), QFileInfo(clean).fileName()}, {QStringLiteral("url"), fileUrl(clean)}};
    };
    /* The mount table's fields escape space, tab, newline and backslash
     * as three octal digits. */
    auto unescape = [](const QByteArray &field) {
        QByteArray out;
        for (qsizetype i = 0; i < field.size(); ++i) {
            if (field[i] == '\\' && i + 3 < field.size()) {
                // "\040" is octal for 32, a space. The three digits are skipped along with the
                // backslash; if they do not parse, the backslash is kept as it stands.
                bool ok = false;
                const int v = field.mid(i + 1, 3).toInt(&ok, 8);
                if (ok) {
                    out += char(v);
                    i += 3;
                    continue;
                }
            }
            out += field[i];
        }
        // Decoded only once the bytes are complete, so characters of several bytes stay whole.
        return QString::fromUtf8(out);
    };
    const QString ntfs = QDir::homePath() + QStringLiteral("/NTFS/");
    QFile mounts(QStringLiteral("/proc/self/mounts"));
    if (mounts.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : mounts.readAll().split('\n')) {
            // Splitting comes before unescaping, so a space inside a mount point cannot break its
            // field; the second field is the mount point.
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() < 2)
                continue;
            const QString at = unescape(fields[1]);
            if (at.startsWith(ntfs) || at.startsWith(QLatin1String("/media/")) ||
                at.startsWith(QLatin1String("/run/media/")) || at.startsWith(QLatin1String("/mnt/")))
                add(at);
        }
    }
    return out;
}
