/*
 * copy_panes.cpp -- the path rules of the copy pane's forms.
 */
#include "copy_panes.h"

#include "copy_presets.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <sys/stat.h>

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
    return !path.isEmpty() && lstat(QFile::encodeName(path).constData(), &st) == 0;
}

QString CopyRules::lastComponent(const QString &url)
{
    const QString path = standardPath(url);
    if (path == QLatin1String("/"))
        return path;
    return path.section(QLatin1Char('/'), -1);
}

QString CopyRules::abbreviated(const QString &url)
{
    const QString path = standardPath(url);
    const QString home = QDir::homePath();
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
    return abbreviated(cut <= 0 ? QStringLiteral("/") : path.left(cut));
}

QString CopyRules::resolveBookmark(const QString &base64)
{
    auto decoded = QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return QString();
    const QString path = pathFromBookmark(*decoded);
    if (path.isEmpty() || !exists(path))
        return QString();
    return fileUrl(path);
}
