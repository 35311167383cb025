/*
 * File-system choices, volume names and the size rule.
 */
#include "app_test_support.h"
#include "app_name.h"
#include "file_systems.h"
#include "texts.h"

#include <gtest/gtest.h>

#include <QFileInfo>

namespace {
// Calls the file-system rules directly with literal input and compares exact lists, names and
// sentences. A rule that can refuse returns an optional text: an empty optional means the input is
// accepted, and a text is the problem to show. Titles, details and problems follow one language
// setting shared by the whole process, so each test first creates this guard. Its destructor sets
// English again, so a test that switches to French or Spanish leaves nothing behind for the next
// one, even if it ends early.
struct English {
    English() { setCurrentLanguage(kLanguageEnglish); }
    ~English() { setCurrentLanguage(kLanguageEnglish); }
};
} // namespace

TEST(FileSystems, ChoicesAndTheirMakers)
{
    English en;
    QStringList raws;
    for (FileSystemChoice c : allFileSystemChoices())
        raws << rawValue(c);
    // The order of the list counts as well as the spelling, since the words are joined before they
    // are compared.
    EXPECT_EQ(QStringLiteral("ntfs exfat fat32 apfs macExtended"), raws.join(QLatin1Char(' ')));
    EXPECT_EQ(FileSystemChoice::macExtended, fileSystemChoiceFromRaw(QStringLiteral("macExtended")));
    // The lookup wants the exact word: another letter case or a shorter form gives no choice at
    // all rather than a near match.
    EXPECT_FALSE(fileSystemChoiceFromRaw(QStringLiteral("NTFS")));
    EXPECT_FALSE(fileSystemChoiceFromRaw(QStringLiteral("hfs")));

    /* what is offered follows what is installed */
    QStringList asked;
    // Makes a predicate that says yes to the listed programs and notes every question in asked.
    // The list is captured by value because the parameter is gone once the predicate runs; asked
    // is captured by reference so the test can read it afterwards.
    auto only = [&](QStringList present) {
        return [&asked, present](const QString &program) {
            asked << program;
            return present.contains(program);
        };
    };
    EXPECT_EQ((QList<FileSystemChoice>{FileSystemChoice::ntfs, FileSystemChoice::exfat, FileSystemChoice::fat32}),
              availableFileSystemChoices(only({QStringLiteral("mkfs.exfat"), QStringLiteral("mkfs.fat")})));
    // NTFS is offered without a question, and the other four makers are asked for once each, in
    // list order. This has to be compared before the next call, which adds its own questions to
    // the same list.
    EXPECT_EQ((QStringList{QStringLiteral("mkfs.exfat"), QStringLiteral("mkfs.fat"), QStringLiteral("mkapfs"),
                           QStringLiteral("mkfs.hfsplus")}),
              asked);
    EXPECT_EQ(allFileSystemChoices(), availableFileSystemChoices(only({QStringLiteral("mkfs.exfat"), QStringLiteral("mkfs.fat"),
                                                                         QStringLiteral("mkapfs"), QStringLiteral("mkfs.hfsplus")})));
    /* on this system: NTFS always; APFS exactly when mkapfs is installed */
    const QList<FileSystemChoice> here = availableFileSystemChoices();
    EXPECT_TRUE(here.contains(FileSystemChoice::ntfs));
    // The expected side looks for the program on disk by itself, so the check holds on machines
    // with mkapfs and on those without it.
    EXPECT_EQ(QFileInfo::exists(QStringLiteral("/usr/sbin/mkapfs")) || QFileInfo::exists(QStringLiteral("/sbin/mkapfs")) ||
                  QFileInfo::exists(QStringLiteral("/usr/bin/mkapfs")),
              here.contains(FileSystemChoice::apfs));
}

TEST(FileSystems, TitlesAndDetails)
{
    English en;
    const QString app = QString::fromStdString(appDisplayName());
    EXPECT_EQ(QStringLiteral("Mac OS Extended"), fileSystemTitle(FileSystemChoice::macExtended));
    EXPECT_EQ(QStringLiteral("Windows. Read and write on this computer through ") + app + QLatin1Char('.'),
              fileSystemDetail(FileSystemChoice::ntfs));
    // The language is read at each call, so the same choice gives another title straight after the
    // switch, with nothing to rebuild.
    setCurrentLanguage(kLanguageFrench);
    EXPECT_EQ(QStringLiteral("Mac OS étendu"), fileSystemTitle(FileSystemChoice::macExtended));
    EXPECT_EQ(QStringLiteral("Fonctionne presque partout. Fichiers jusqu’à 4 Go."), fileSystemDetail(FileSystemChoice::fat32));
    setCurrentLanguage(kLanguageSpanish);
    EXPECT_EQ(QStringLiteral("Mac OS Plus"), fileSystemTitle(FileSystemChoice::macExtended));
    EXPECT_EQ(QStringLiteral("NTFS"), fileSystemTitle(FileSystemChoice::ntfs));
}

TEST(FileSystems, VolumeNames)
{
    // The name is trimmed before it is cut, so "abcdefghij klmnop" keeps its 11th character, a
    // space. The limits seen here are 32 for NTFS, 27 for Mac OS Extended and 11 for exFAT and
    // FAT32. FAT32 also turns to upper case first, which makes "straße" into "STRASSE", and then
    // drops what is outside its small set, so "café 1" ends as "CAF 1". A name with nothing left
    // becomes the default name.
    struct Case {
        const char *name;
        FileSystemChoice choice;
        const char *result;
    } cases[] = {
        {"  My:Disk*  ", FileSystemChoice::ntfs, "MyDisk"},
        {"", FileSystemChoice::exfat, "Untitled"},
        {"   ", FileSystemChoice::fat32, "UNTITLED"},
        {"café 1", FileSystemChoice::fat32, "CAF 1"},
        {"straße", FileSystemChoice::fat32, "STRASSE"},
        {"写真のバックアップ", FileSystemChoice::fat32, "UNTITLED"},
        {"a.b", FileSystemChoice::fat32, "AB"},
        {"Backup-2024_old", FileSystemChoice::fat32, "BACKUP-2024"},
        {"Holiday pic and more", FileSystemChoice::exfat, "Holiday pic"},
        {"abcdefghij klmnop", FileSystemChoice::exfat, "abcdefghij "},
        {"///", FileSystemChoice::ntfs, "Untitled"},
        {"///", FileSystemChoice::exfat, "Untitled"},
        {"///", FileSystemChoice::apfs, "Untitled"},
        {"///", FileSystemChoice::macExtended, "Untitled"},
        {"///", FileSystemChoice::fat32, "UNTITLED"},
        {"a\tb\nc|d", FileSystemChoice::ntfs, "abcd"},
        {"0123456789012345678901234567890123456789", FileSystemChoice::ntfs, "01234567890123456789012345678901"},
        {"0123456789012345678901234567890123456789", FileSystemChoice::macExtended, "012345678901234567890123456"},
        {"e\xcc\x81\xcc\x81t\xc3\xa9", FileSystemChoice::exfat, "e\xcc\x81\xcc\x81t\xc3\xa9"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(QString::fromUtf8(c.result), formatVolumeName(QString::fromUtf8(c.name), c.choice)) << c.name;
    /* user-perceived characters: a letter with its combining accent is one */
    EXPECT_EQ(QString::fromUtf8("e\xcc\x81"), formatVolumeName(QString::fromUtf8("e\xcc\x81xyzxyzxyzxyz"), FileSystemChoice::exfat).left(2));
    // The input has 13 perceived characters: the accented e and 12 letters. Eleven are kept, the e
    // and 10 letters, and as the e takes two UTF-16 units the size is 12.
    EXPECT_EQ(12, formatVolumeName(QString::fromUtf8("e\xcc\x81xyzxyzxyzxyz"), FileSystemChoice::exfat).size());
    EXPECT_EQ(QStringLiteral("A-Z_09 "), volumeNameCharacters(QString::fromUtf8("A-Z_09 é.!")));
}

TEST(FileSystems, SizeRule)
{
    English en;
    EXPECT_TRUE(fileSystemSizeProblem(67108863, FileSystemChoice::ntfs));
    // The minimum itself is accepted: 67108864 bytes is 64 MiB, and one byte less is refused
    // above.
    EXPECT_FALSE(fileSystemSizeProblem(67108864, FileSystemChoice::ntfs));
    // One byte short of 1 GiB. Both sizes round to 1.07 GB in decimal units, so the sentence shows
    // the same figure twice although the comparison is made in bytes.
    EXPECT_EQ(QStringLiteral("APFS needs at least 1.07 GB; this one would be 1.07 GB."),
              fileSystemSizeProblem(1073741823, FileSystemChoice::apfs).value_or(QString()));
    EXPECT_FALSE(fileSystemSizeProblem(kFat32MaximumSize, FileSystemChoice::fat32));
    EXPECT_EQ(QStringLiteral("FAT32 cannot be larger than 2 TB. Choose exFAT or NTFS for this size."),
              fileSystemSizeProblem(kFat32MaximumSize + 1, FileSystemChoice::fat32).value_or(QString()));
    EXPECT_FALSE(fileSystemSizeProblem(4000000000000LL, FileSystemChoice::exfat));
    // A negative size must count as too small for every choice, and must not slip through as a
    // huge unsigned number.
    for (FileSystemChoice c : allFileSystemChoices())
        EXPECT_TRUE(fileSystemSizeProblem(-5, c)) << rawValue(c).toStdString();
    const QString negative = fileSystemSizeProblem(-5, FileSystemChoice::exfat).value_or(QString());
    EXPECT_TRUE(negative.startsWith(QStringLiteral("exFAT needs at least "))) << negative.toStdString();
    setCurrentLanguage(kLanguageFrench);
    EXPECT_TRUE(fileSystemSizeProblem(1, FileSystemChoice::ntfs)->contains(QStringLiteral(" demande au moins ")));
}

TEST(FileSystems, PartitionListAndRenameRule)
{
    English en;
    PartitionPlan a{QUuid::createUuid(), QStringLiteral("x"), FileSystemChoice::exfat, 50};
    PartitionPlan b{QUuid::createUuid(), QStringLiteral("y"), FileSystemChoice::ntfs, 50};
    // Names and plans are paired by position. The third name has no plan and is left out, and the
    // plans' own names x and y do not appear.
    EXPECT_EQ((QStringList{QStringLiteral("Data (exFAT)"), QStringLiteral("Media (NTFS)")}),
              partitionListText({QStringLiteral("Data"), QStringLiteral("Media"), QStringLiteral("Extra")}, {a, b}));

    ToolDrive d;
    d.info.volumeName = QStringLiteral("Backup");
    d.info.mountPath = QStringLiteral("/media/u/Backup");
    d.mounter = Mounter::corvane;
    QString accepted;
    const QString rule = QStringLiteral("A drive name can have up to 32 characters, without \\ / : * ? \" < > |.");
    // No problem together with an empty accepted name means there is nothing to rename: the
    // trimmed text equals the present name.
    EXPECT_FALSE(renameDriveProblem(d, QStringLiteral("  Backup "), &accepted));
    EXPECT_EQ(QString(), accepted);
    EXPECT_FALSE(renameDriveProblem(d, QStringLiteral("  Photos "), &accepted));
    EXPECT_EQ(QStringLiteral("Photos"), accepted);
    ToolDrive nameless = d;
    nameless.info.volumeName.clear();
    // A drive without a name treats "Untitled" as its present name. The variable still held
    // "Photos" from the call before, so this also shows that it is cleared.
    EXPECT_FALSE(renameDriveProblem(nameless, QStringLiteral("Untitled"), &accepted));
    EXPECT_EQ(QString(), accepted);
    ToolDrive readOnly = d;
    readOnly.mountedReadOnly = true;
    // The name is judged before the mount state: on a read-only drive a bad name gets the naming
    // rule, and a good one gets the read/write sentence.
    EXPECT_EQ(rule, renameDriveProblem(readOnly, QString(33, QLatin1Char('a')), &accepted).value_or(QString()));
    EXPECT_EQ(rule, renameDriveProblem(readOnly, QStringLiteral("a/b"), &accepted).value_or(QString()));
    EXPECT_EQ(QStringLiteral("The drive must be mounted read/write to be renamed."),
              renameDriveProblem(readOnly, QStringLiteral("Fine"), &accepted).value_or(QString()));
    // Each emoji takes two UTF-16 units, so 16 of them fill the limit of 32 and a 17th makes 34.
    // This limit counts units, unlike the perceived characters of formatVolumeName.
    const QString sixteen = QString::fromUtf8("😀").repeated(16);
    EXPECT_FALSE(renameDriveProblem(d, sixteen, &accepted));
    EXPECT_EQ(rule, renameDriveProblem(d, sixteen + QString::fromUtf8("😀"), &accepted).value_or(QString()));
}
