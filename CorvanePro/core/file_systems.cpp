/*
 * file_systems.cpp -- file-system choices, volume names and the size rule.
 */
#include "file_systems.h"

#include "app_name.h"
#include "texts.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTextBoundaryFinder>

namespace {

/* This file's texts; French and Spanish in the catalogue under "FileSystems". */
struct FileSystemsText {
    // Rules for formatting and renaming a volume: which file systems can be offered, their texts
    // and size limits, and which names they take. Most functions switch on a FileSystemChoice and
    // keep no state; the shared list from allFileSystemChoices() sets the order for lookups and
    // for the available choices. New names are repaired silently by formatVolumeName(), while
    // renameDriveProblem() refuses a bad name with a sentence to show. The problem functions
    // return nothing when there is no objection.
    Q_DECLARE_TR_FUNCTIONS(FileSystems)
};

QString bytesText(qint64 n)
{
    return QString::fromStdString(byteCountText(n));
}

/* The first n user-perceived characters. */
QString firstCharacters(const QString &text, int n)
{
    // Counting graphemes keeps a letter and its combining accent together, where a cut by QChar
    // could split them or a surrogate pair.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    qsizetype end = 0;
    while (count < n) {
        qsizetype next = finder.toNextBoundary();
        // toNextBoundary() gives -1 past the end, so a text shorter than n comes back whole.
        if (next < 0)
            break;
        end = next;
        count++;
    }
    return text.left(end);
}

// Besides the punctuation, line breaks and tabs are listed, so formatVolumeName() drops them from
// inside a pasted name too.
const QString kForbidden = QStringLiteral("\\/:*?\"<>|\n\r\t");

} // namespace

const QList<FileSystemChoice> &allFileSystemChoices()
{
    static const QList<FileSystemChoice> all = {FileSystemChoice::ntfs, FileSystemChoice::exfat,
                                                FileSystemChoice::fat32, FileSystemChoice::apfs,
                                                FileSystemChoice::macExtended};
    return all;
}

QString rawValue(FileSystemChoice choice)
{
    switch (choice) {
    case FileSystemChoice::ntfs: return QStringLiteral("ntfs");
    case FileSystemChoice::exfat: return QStringLiteral("exfat");
    case FileSystemChoice::fat32: return QStringLiteral("fat32");
    case FileSystemChoice::apfs: return QStringLiteral("apfs");
    case FileSystemChoice::macExtended: return QStringLiteral("macExtended");
    }
    return QString();
}

std::optional<FileSystemChoice> fileSystemChoiceFromRaw(const QString &raw)
{
    // Searching through rawValue() keeps both directions in step. The match is exact, so "NTFS"
    // finds nothing.
    for (FileSystemChoice c : allFileSystemChoices())
        if (rawValue(c) == raw)
            return c;
    return std::nullopt;
}

QString fileSystemTitle(FileSystemChoice choice)
{
    switch (choice) {
    case FileSystemChoice::ntfs: return QStringLiteral("NTFS");
    case FileSystemChoice::exfat: return QStringLiteral("exFAT");
    case FileSystemChoice::fat32: return QStringLiteral("FAT32");
    case FileSystemChoice::apfs: return QStringLiteral("APFS");
    case FileSystemChoice::macExtended: return FileSystemsText::tr("Mac OS Extended");
    }
    return QString();
}

QString fileSystemDetail(FileSystemChoice choice)
{
    const QString name = QString::fromStdString(appDisplayName());
    switch (choice) {
    case FileSystemChoice::ntfs:
        return FileSystemsText::tr("Windows. Read and write on this computer through %1.").arg(name);
    case FileSystemChoice::exfat:
        return FileSystemsText::tr("Windows and Mac without extra software. No journal.");
    case FileSystemChoice::fat32:
        return FileSystemsText::tr("Works almost everywhere. Files up to 4 GB.");
    case FileSystemChoice::apfs:
        return FileSystemsText::tr("Modern Macs only.");
    case FileSystemChoice::macExtended:
        return FileSystemsText::tr("Older Macs, Time Machine on older systems.");
    }
    return QString();
}

qint64 fileSystemMinimumSize(FileSystemChoice choice)
{
    switch (choice) {
    // In bytes: 128 MiB for FAT32, 1 GiB for APFS and 64 MiB for the rest.
    case FileSystemChoice::fat32: return 134217728LL;
    case FileSystemChoice::apfs: return 1073741824LL;
    default: return 67108864LL;
    }
}

QString fileSystemMaker(FileSystemChoice choice)
{
    switch (choice) {
    // An empty name means no outside program is needed, which makes availableFileSystemChoices()
    // list NTFS unconditionally.
    case FileSystemChoice::ntfs: return QString();
    case FileSystemChoice::exfat: return QStringLiteral("mkfs.exfat");
    case FileSystemChoice::fat32: return QStringLiteral("mkfs.fat");
    case FileSystemChoice::apfs: return QStringLiteral("mkapfs");
    case FileSystemChoice::macExtended: return QStringLiteral("mkfs.hfsplus");
    }
    return QString();
}

QList<FileSystemChoice> availableFileSystemChoices(const std::function<bool(const QString &program)> &exists)
{
    auto installed = [](const QString &program) {
        // Fixed folders are searched instead of PATH, because a desktop user's PATH often lacks
        // the sbin folders where mkfs tools live.
        for (const char *dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
            QFileInfo f(QString::fromUtf8(dir) + program);
            if (f.isFile() && f.isExecutable())
                return true;
        }
        return false;
    };
    QList<FileSystemChoice> out;
    for (FileSystemChoice c : allFileSystemChoices()) {
        const QString maker = fileSystemMaker(c);
        // A given exists function replaces the disk lookup entirely and receives the bare program
        // name, such as "mkfs.fat".
        if (maker.isEmpty() || (exists ? exists(maker) : installed(maker)))
            out << c;
    }
    return out;
}

QStringList partitionListText(const QStringList &names, const QList<PartitionPlan> &plans)
{
    QStringList out;
    // Names and plans pair up by index; the longer list's surplus entries are left out.
    for (qsizetype i = 0; i < names.size() && i < plans.size(); i++)
        out << names[i] + QStringLiteral(" (") + fileSystemTitle(plans[i].choice) + QLatin1Char(')');
    return out;
}

QString volumeNameCharacters(const QString &text)
{
    QString out;
    // Going through UCS-4 makes a character outside the 16-bit range one value, dropped whole by
    // the ASCII test.
    for (char32_t c : text.toUcs4()) {
        if (c > 0x7F)
            continue;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' ||
            c == '_')
            out += QChar(static_cast<char16_t>(c));
    }
    return out;
}

QString formatVolumeName(const QString &name, FileSystemChoice choice)
{
    QString s = name.trimmed();
    QString kept;
    for (QChar c : s)
        if (!kForbidden.contains(c))
            kept += c;
    if (kept.isEmpty())
        kept = QStringLiteral("Untitled");
    switch (choice) {
    case FileSystemChoice::ntfs: return firstCharacters(kept, 32);
    case FileSystemChoice::exfat: return firstCharacters(kept, 11);
    case FileSystemChoice::apfs: return firstCharacters(kept, 63);
    case FileSystemChoice::macExtended: return firstCharacters(kept, 27);
    case FileSystemChoice::fat32: {
        // Uppercasing comes first, then the ASCII filter, then the cut, so dropped characters
        // don't use up the 11 places: "Été 2024 photos" becomes "T 2024 PHOTOS" and then "T 2024
        // PHOT".
        QString upper = volumeNameCharacters(kept.toUpper()).left(11);
        // A second fallback is needed because the filter can empty a name that passed the first
        // one, for example one written wholly in Cyrillic.
        return upper.isEmpty() ? QStringLiteral("UNTITLED") : upper;
    }
    }
    return kept;
}

std::optional<QString> fileSystemSizeProblem(qint64 size, FileSystemChoice choice)
{
    const qint64 minimum = fileSystemMinimumSize(choice);
    // A size equal to the minimum passes. For FAT32, 100,000,000 bytes is below 134,217,728 and is
    // refused.
    if (size < minimum) {
        const QString title = fileSystemTitle(choice);
        return FileSystemsText::tr("%1 needs at least %2; this one would be %3.")
            .arg(title, bytesText(minimum), bytesText(size));
    }
    if (choice == FileSystemChoice::fat32 && size > kFat32MaximumSize)
        return FileSystemsText::tr("FAT32 cannot be larger than 2 TB. Choose exFAT or NTFS for this size.");
    return std::nullopt;
}

std::optional<QString> renameDriveProblem(const ToolDrive &drive, const QString &newName, QString *accepted)
{
    // Cleared first so the caller can tell three outcomes apart: a returned sentence is a refusal,
    // nothing returned with accepted filled is a rename to do, and nothing returned with accepted
    // empty means no change. The pointer must not be null.
    accepted->clear();
    const QString name = newName.trimmed();
    if (name.isEmpty())
        return std::nullopt;
    // An unnamed drive is compared under the translated "Untitled", so entering that word for it
    // counts as no change.
    const QString current = drive.info.volumeName.isEmpty() ? FileSystemsText::tr("Untitled")
                                                            : drive.info.volumeName;
    if (name == current)
        return std::nullopt;
    bool forbidden = false;
    for (QChar c : QStringLiteral("\\/:*?\"<>|"))
        forbidden = forbidden || name.contains(c);
    // size() counts UTF-16 units, so an emoji outside the 16-bit range uses two of the 32.
    if (name.size() > 32 || forbidden)
        /* the backslash goes in as an argument: lupdate would drop it from the text */
        return FileSystemsText::tr("A drive name can have up to 32 characters, without %1 / : * ? \" < > |.")
            .arg(QLatin1Char('\\'));
    // Checked after the name, so a bad name is reported first even on an unmounted drive.
    if (!drive.info.mountPath || drive.mounter == Mounter::none || drive.mountedReadOnly)
        return FileSystemsText::tr("The drive must be mounted read/write to be renamed.");
    *accepted = name;
    return std::nullopt;
}
