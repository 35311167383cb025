/*
 * system_disk.cpp -- which whole disks hold "/": the device of the root
 * file system (its device number, or the source of its mount for file
 * systems with anonymous numbers), the devices it is stacked on through
 * sysfs "slaves" folders, and the whole disk of each.
 */
#include "app_model.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

QString blockName(dev_t number)
{
    const QString link = QStringLiteral("/sys/dev/block/%1:%2").arg(major(number)).arg(minor(number));
    return QFileInfo(QFileInfo(link).canonicalFilePath()).fileName();
}

QString rootDevice()
{
    struct stat st;
    if (stat("/", &st) == 0 && major(st.st_dev) != 0)
        return blockName(st.st_dev);
    QFile f(QStringLiteral("/proc/self/mountinfo"));
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    QString source;
    for (const MountEntry &m : parseMountInfo(f.readAll()))
        if (m.mountPoint == QLatin1String("/"))
            source = m.source;   /* the last mount on "/" is the one seen */
    struct stat dev;
    if (!source.startsWith(QLatin1String("/dev/")) || stat(QFile::encodeName(source).constData(), &dev) != 0 ||
        !S_ISBLK(dev.st_mode))
        return QString();
    return blockName(dev.st_rdev);
}

void addWholeDisks(const QString &name, QSet<QString> &seen, QSet<QString> &out, int depth = 0)
{
    if (name.isEmpty() || seen.contains(name) || depth > 16)
        return;
    seen.insert(name);
    const QString dir = QStringLiteral("/sys/class/block/") + name;
    const QStringList lower = QDir(dir + QStringLiteral("/slaves")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    if (!lower.isEmpty()) {
        for (const QString &l : lower)
            addWholeDisks(l, seen, out, depth + 1);
        return;
    }
    if (QFile::exists(dir + QStringLiteral("/partition")))
        out.insert(QFileInfo(QFileInfo(dir).canonicalFilePath()).dir().dirName());
    else
        out.insert(name);
}

} // namespace

QSet<QString> systemWholeDisks()
{
    QSet<QString> seen, out;
    addWholeDisks(rootDevice(), seen, out);
    return out;
}
