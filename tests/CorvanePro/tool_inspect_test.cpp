/*
 * The inspect scans, the removal of leftovers and the vault runs as the
 * tools controller runs them for the panes: real trees in private
 * folders, the desktop Trash under a private XDG_DATA_HOME, the vault
 * engine on real files; the helper, clock and password store as twins.
 */
#include "app_test_support.h"

#include "copy_engine.h"
#include "desktop_notifier.h"
#include "memory_file_manager.h"
#include "notifications.h"
#include "secret_store.h"
#include "texts.h"
#include "command_runner.h"
#include "copy_job.h"
#include "helper_client.h"
#include "tool_center.h"
#include "tools/inspect_runs.h"
#include "user_presence.h"
#include "vault_format.h"
#include "vault_passwords.h"
#include "vault_runs.h"
#include "fake_clock.h"
#include "fake_user_presence.h"
#include "memory_helper_channel.h"
#include "memory_helper_service.h"
#include "memory_notifier.h"
#include "memory_process_runner.h"
#include "memory_secret_store.h"
#include "memory_settings_store.h"
#include "memory_tool_drives.h"
#include "memory_user_authority.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Members are initialised from top to bottom, so the order here matters: the client is built from
// the channel, service, defaults and clock, and the command runner from the process twin, which
// must all stand above them. The controller comes last because the constructor body hands it
// pointers to the members before it.
struct Rig {
    QTemporaryDir tmp, data;
    MemoryToolDrives drives;
    MemoryHelperChannel channel;
    MemoryHelperService service;
    MemorySettingsStore defaults;
    FakeClock clock{QDateTime(QDate(2026, 3, 2), QTime(12, 0))};
    HelperClient client{channel, service, defaults, clock, QStringLiteral("/x")};
    MemoryProcessRunner processes;
    CommandRunner commands{processes};
    MemoryUserAuthority authority;
    MemoryNotifier notices;
    MemorySecretStore secrets;
    FakeUserPresence presence;
    /* the file manager's twin, with the desktop's own Trash (under the
     * test's data folder); items under "bare/" lie on a drive without one */
    struct : MemoryFileManager {
        DBusFileManager desktop{QDBusConnection::sessionBus()};
        // Answers false for a path under "/bare/" without touching the file, and passes the others
        // to the desktop's real Trash. A caller that gets false has to find another way to remove
        // the item, which is how the tests reach the "deleted for good" branch.
        bool moveToTrash(const QString &path) override
        {
            return !path.contains(QLatin1String("/bare/")) && desktop.moveToTrash(path);
        }
    } files;
    std::unique_ptr<ToolCenter> center;

    Rig()
    {
        // The variable belongs to the whole process and each new Rig points it at its own folder,
        // so two Rigs alive at once would share the later one's Trash. It has to be set before
        // anything is moved to the Trash, or files would land in the real user's folder.
        qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
        ToolCenterConfig config;
        config.runtimeFolder = tmp.path();
        center = std::make_unique<ToolCenter>(drives, client, commands, authority, clock, config);
        // The vault runs get plain pointers to this Rig's own members, so a test can change the
        // twins' answers between two runs and the next run sees the change.
        center->vault()->store = &secrets;
        center->vault()->presence = &presence;
        center->vault()->defaults = &defaults;
        center->setFileManager(&files);
        center->setNotifier(&notices);
        setCurrentLanguage(kLanguageEnglish);
    }
    ~Rig()
    {
        // Drops the controller while the twins it points to still exist. The language is
        // process-wide, so it goes back to English afterwards; a test that ended early in another
        // language would otherwise change the texts the next test sees.
        center.reset();
        setCurrentLanguage(kLanguageEnglish);
    }
    // Makes missing parent folders first and overwrites a file that exists, which lets a test
    // change a file after a scan. The content is flushed when f is destroyed on return, so the
    // caller can stat or scan the path at once.
    QString file(const QString &name, const QByteArray &content)
    {
        QString p = tmp.filePath(name);
        QDir().mkpath(QFileInfo(p).path());
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return p;
    }
    QString path(const QString &name) const { return tmp.filePath(name); }
    /* What the desktop Trash holds, by original name. */
    QStringList trashed() const
    {
        // Hidden entries are asked for because several trashed leftovers start with a dot. Before
        // the first item is trashed the folder may not exist, and the list is then empty.
        return QDir(data.filePath(QStringLiteral("Trash/files"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    std::optional<ToolOutcome> outcome() const { return center->outcome(); }
};

// Returns the first entry with that name, or an empty map when there is none; the scan test relies
// on the empty map to show that an item was not reported.
QVariantMap byName(const QVariantList &list, const QString &name)
{
    for (const QVariant &v : list)
        if (v.toMap().value(QStringLiteral("name")).toString() == name)
            return v.toMap();
    return {};
}

QByteArray bytes(int n, char c)
{
    return QByteArray(n, c);
}

} // namespace

// Works on a made-up list of paths, with no disk involved. The table holds one rule: only the
// "rebuilt" kind is ticked in advance, the trash, versions and companion kinds carry a warning,
// and temporary files get neither a tick nor a warning. The mixed-case DRAFT.TeMp shows that the
// ending is matched without regard to case.
TEST(ToolInspect, LeftoverKindsTicksAndWarnings)
{
    struct Case {
        const char *name;
        const char *kind;
        bool ticked;
        bool warned;
    } cases[] = {
        {".DS_Store", "rebuilt", true, false},
        {"Thumbs.db", "rebuilt", true, false},
        {".Spotlight-V100", "rebuilt", true, false},
        {".fseventsd", "rebuilt", true, false},
        {".Trashes", "trash", false, true},
        {"$RECYCLE.BIN", "trash", false, true},
        {".Trash-1000", "trash", false, true},
        {".Trash", "trash", false, true},
        {".DocumentRevisions-V100", "versions", false, true},
        {"._Report.pdf", "companion", false, true},
        {"draft.tmp", "temporary", false, false},
        {"DRAFT.TeMp", "temporary", false, false},
        {"~$letter.docx", "temporary", false, false},
    };
    std::vector<FoundFile> items;
    // Each item counts 10 bytes, so the 13 cases must add up to "13 items" and the text for 130
    // bytes in the summary checked below.
    for (const Case &c : cases)
        items.push_back(FoundFile{std::string("/v/a/") + c.name, 10, "n"});
    QVariantMap result = InspectRuns::junkResult(items, QStringLiteral("/v"));
    QVariantList list = result.value(QStringLiteral("items")).toList();
    QStringList chosen = result.value(QStringLiteral("chosen")).toStringList();
    ASSERT_EQ(list.size(), int(std::size(cases)));
    // Compares by position, so the result has to keep the order of the items it was given.
    for (size_t i = 0; i < std::size(cases); ++i) {
        QVariantMap m = list[int(i)].toMap();
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(m.value("kind").toString(), QString::fromUtf8(cases[i].kind));
        EXPECT_EQ(m.value("ticked").toBool(), cases[i].ticked);
        EXPECT_EQ(!m.value("warning").toString().isEmpty(), cases[i].warned);
        // The chosen list and the ticked flag are two views of the same decision and must agree
        // for each item, since the clean-up starts from the chosen paths.
        EXPECT_EQ(chosen.contains(m.value("path").toString()), cases[i].ticked);
        // The location is the parent folder relative to the scanned root: "/v/a/.DS_Store" under
        // "/v" gives "a".
        EXPECT_EQ(m.value("location").toString(), QStringLiteral("a"));
    }
    EXPECT_EQ(result.value("summary").toString(), QString::number(std::size(cases)) + " items · " +
                                                      QString::fromStdString(byteCountText(10 * std::size(cases))));
    EXPECT_EQ(InspectRuns::junkResult({}, "/v").value("summary").toString(), QStringLiteral("Nothing to clean."));
}

TEST(ToolInspect, PackagesAndLocations)
{
    struct Case {
        const char *path;
        bool inPackage;
    } cases[] = {
        {"/v/Tools/Editor.app/Contents/MacOS/Editor", true},
        {"/v/Photos Library.photoslibrary/originals/1.jpg", true},
        {"/v/Notes.RTFD/TXT.rtf", true},
        {"/v/app/Editor", false},
        {"/v/Editor.app", false},
        {"/v/x.apple/y", false},
    };
    // Only a folder above the item counts as a package: "/v/Editor.app" itself is not inside one,
    // while a file below it is. The extension has to match as a whole, so "x.apple" does not pass
    // for ".app", and ".RTFD" shows that case is ignored.
    for (const Case &c : cases)
        EXPECT_EQ(InspectRuns::insidePackage(QString::fromUtf8(c.path)), c.inPackage) << c.path;

    InspectRuns::BigFiles big;
    // Three places for a file: directly in the root gives an empty location, deeper down gives the
    // relative folder "a/b", and a file outside the root keeps its full folder "/w". The root is
    // passed with a trailing slash, which must not shift the cut.
    big.files = {FoundFile{"/v/top.bin", 5, ""}, FoundFile{"/v/a/b/deep.bin", 4, ""}, FoundFile{"/w/else.bin", 3, ""}};
    big.count = 3;
    big.bytes = 12;
    QVariantList files = InspectRuns::bigFilesResult(big, "/v/").value("files").toList();
    EXPECT_EQ(files[0].toMap().value("location").toString(), QString());
    EXPECT_EQ(files[1].toMap().value("location").toString(), QStringLiteral("a/b"));
    EXPECT_EQ(files[2].toMap().value("location").toString(), QStringLiteral("/w"));
}

TEST(ToolInspect, SummariesInThreeLanguages)
{
    // One group of three equal files of 5000 bytes. One copy has to stay, so two can go and 10000
    // bytes could be freed, the figure put into the expected text below.
    InspectRuns::DuplicateGroups groups = {{FoundFile{"/v/a", 5000, ""}, FoundFile{"/v/b", 5000, ""}, FoundFile{"/v/c", 5000, ""}}};
    CompareReport same;
    // With nothing different and nothing on one side only, the report must give the "identical"
    // sentence instead of the four counts.
    same.same = 4;
    CompareReport differs;
    differs.same = 1;
    differs.different = {"d"};
    differs.onlyFirst = {"f"};
    differs.onlySecond = {"s1", "s2"};
    const std::string w = "{W}"; /* the size in the case's language */
    struct Case {
        int language;
        std::string duplicates, identical, different;
        QStringList lines;
    } cases[] = {
        {kLanguageEnglish, "1 groups · " + w + " could be freed", "The two folders are identical: 4 files compared byte for byte.",
         "1 identical · 1 different · 1 only in the first · 2 only in the second",
         {"≠  d", "Only in the first:  f", "Only in the second:  s1", "Only in the second:  s2"}},
        {kLanguageFrench, "1 groupes · " + w + " récupérables",
         "Les deux dossiers sont identiques : 4 fichiers comparés octet par octet.",
         "1 identiques · 1 différents · 1 seulement dans le premier · 2 seulement dans le second",
         {"≠  d", "Seulement dans le premier :  f", "Seulement dans le second :  s1", "Seulement dans le second :  s2"}},
        {kLanguageSpanish, "1 grupos · se podrían liberar " + w,
         "Las dos carpetas son idénticas: 4 archivos comparados byte a byte.",
         "1 idénticos · 1 distintos · 1 solo en la primera · 2 solo en la segunda",
         {"≠  d", "Solo en la primera:  f", "Solo en la segunda:  s1", "Solo en la segunda:  s2"}},
    };
    for (const Case &c : cases) {
        // The result functions take their words from the language set at the time of the call, so
        // it must be switched before both the calls and the expected size text.
        setCurrentLanguage(c.language);
        std::string duplicates = c.duplicates;
        // Swaps the three characters of "{W}" for the size as this language writes it. Each text
        // in the duplicates column needs the mark, because replace throws when find comes back
        // with npos.
        duplicates.replace(duplicates.find("{W}"), 3, byteCountText(10000));
        EXPECT_EQ(InspectRuns::duplicatesResult(groups, "/v").value("summary").toString().toStdString(), duplicates);
        EXPECT_EQ(InspectRuns::compareResult(same).value("summary").toString().toStdString(), c.identical);
        QVariantMap d = InspectRuns::compareResult(differs);
        EXPECT_EQ(d.value("summary").toString().toStdString(), c.different);
        EXPECT_EQ(d.value("lines").toStringList(), c.lines);
    }
    setCurrentLanguage(kLanguageEnglish);
    EXPECT_EQ(InspectRuns::duplicatesResult({}, "/v").value("summary").toString(), QStringLiteral("No duplicates found."));
}

TEST(ToolInspect, CompareLinesAreCutAt2000)
{
    // The two sides of the limit: 2000 lines are all kept, and of 2001 one is dropped. The summary
    // still gives the true count, so the user can tell that the list was cut.
    for (int n : {2000, 2001}) {
        CompareReport r;
        for (int i = 0; i < n; ++i)
            r.onlyFirst.push_back("f" + std::to_string(100000 + i));
        QVariantMap m = InspectRuns::compareResult(r);
        EXPECT_EQ(m.value("lines").toStringList().size(), 2000);
        EXPECT_TRUE(m.value("summary").toString().contains(QString::number(n) + " only in the first"));
    }
}

/* A tree with planted duplicates and leftovers: the scans as the pane
 * starts them, then the clean-up into the Trash. */
TEST(ToolInspect, ScansAndCleanUpIntoTheTrash)
{
    Rig r;
    const QByteArray twin = bytes(8192, 'd');
    r.file("tree/a/one.bin", twin);
    r.file("tree/b/two.bin", twin);
    r.file("tree/Editor.app/Contents/three.bin", twin);
    r.file("tree/big.bin", bytes(70000, 'b'));
    // Has the same size as the three twins but other bytes, so a search that went by size alone
    // would report a group of four instead of three.
    r.file("tree/same-size.bin", QByteArray(8192, 'e'));
    r.file("tree/.DS_Store", bytes(100, 'x'));
    r.file("tree/a/Thumbs.db", bytes(200, 'x'));
    r.file("tree/._one.bin", bytes(300, 'x'));
    r.file("tree/.Trash-1000/files/old.txt", bytes(400, 'x'));
    r.file("tree/.DocumentRevisions-V100/v1", bytes(500, 'x'));
    r.file("tree/draft.TMP", bytes(600, 'x'));
    // Looks like a drive's trash folder, but its suffix is a word and not a number as in
    // ".Trash-1000". The scan must not list it, since it may be a folder of the user's own.
    r.file("tree/.Trash-me/kept.txt", bytes(700, 'x'));
    const QString tree = r.path("tree");

    // One spy gathers all three scans, so the waits count up to 1, 2 and 3, and each result map is
    // the second argument of its own signal.
    QSignalSpy ended(r.center->inspect(), &InspectRuns::inspectScanEnded);
    QSignalSpy running(r.center.get(), &ToolCenter::runningChanged);

    // This scan is started with a file URL and the next two with a plain path; both forms have to
    // reach the same tree.
    r.center->inspect()->startInspectScan("duplicates", QUrl::fromLocalFile(tree).toString(), QString());
    ASSERT_TRUE(spinUntil([&] { return ended.count() == 1; }));
    EXPECT_FALSE(r.center->running());
    QVariantMap dups = ended[0][1].toMap();
    QVariantList groups = dups.value("groups").toList();
    ASSERT_EQ(groups.size(), 1);
    QVariantList group = groups[0].toList();
    ASSERT_EQ(group.size(), 3);
    // Three copies are found, but only the one below Editor.app may be flagged, as removing a file
    // from inside a package can break the application.
    int flagged = 0;
    for (const QVariant &v : group)
        flagged += v.toMap().value("inPackage").toBool() ? 1 : 0;
    EXPECT_EQ(flagged, 1);

    r.center->inspect()->startInspectScan("big", tree, QString());
    ASSERT_TRUE(spinUntil([&] { return ended.count() == 2; }));
    QVariantMap big = ended[1][1].toMap();
    EXPECT_EQ(big.value("files").toList()[0].toMap().value("name").toString(), QStringLiteral("big.bin"));
    // All 12 planted files are counted, including the hidden ones and the one inside the package;
    // big.bin leads because the list starts with the largest.
    EXPECT_TRUE(big.value("summary").toString().startsWith(QStringLiteral("12 files · ")));

    r.center->inspect()->startInspectScan("junk", tree, QString());
    ASSERT_TRUE(spinUntil([&] { return ended.count() == 3; }));
    QVariantMap junk = ended[2][1].toMap();
    QVariantList items = junk.value("items").toList();
    EXPECT_EQ(items.size(), 6);
    EXPECT_EQ(byName(items, ".Trash-1000").value("note").toString(), QStringLiteral("Trash left on the drive"));
    // A leftover folder is one item whose size is that of its contents, here the 400 bytes of
    // old.txt.
    EXPECT_EQ(byName(items, ".Trash-1000").value("size").toDouble(), 400.0);
    EXPECT_EQ(byName(items, ".DocumentRevisions-V100").value("note").toString(), QStringLiteral("Saved versions of documents"));
    EXPECT_EQ(byName(items, ".DocumentRevisions-V100").value("kind").toString(), QStringLiteral("versions"));
    EXPECT_TRUE(byName(items, ".Trash-me").isEmpty());
    QStringList chosen = junk.value("chosen").toStringList();
    // Sorted before comparing, so that the test does not depend on the order in which the scan
    // walks the folders.
    chosen.sort();
    EXPECT_EQ(chosen, (QStringList{tree + "/.DS_Store", tree + "/a/Thumbs.db"}));
    // Scans hand over their result through the signal alone and publish no outcome line. Each of
    // the three also switches running on and off, which makes the six changes expected next.
    EXPECT_FALSE(r.outcome());
    EXPECT_GE(running.count(), 6);

    /* The user ticks the companion file too; then Thumbs.db changes
     * before the removal: it is left alone. */
    QVariantList remove = {byName(items, ".DS_Store"), byName(items, "Thumbs.db"), byName(items, "._one.bin")};
    // The scan recorded 200 bytes and the file now has 250, so the recorded item no longer
    // describes what is on the disk.
    r.file("tree/a/Thumbs.db", bytes(250, 'y'));
    QVariantMap result = await(r.center->inspect()->removeLeftovers(remove));
    QStringList gone = result.value("gone").toStringList();
    gone.sort();
    EXPECT_EQ(gone, (QStringList{tree + "/.DS_Store", tree + "/._one.bin"}));
    // Only what really went is added up: 100 bytes of .DS_Store and 300 of ._one.bin make 400. The
    // changed Thumbs.db is counted in the last sentence instead, and the outcome is still a
    // success because something was removed.
    EXPECT_EQ(result.value("summary").toString(), "Moved 2 items (" + QString::fromStdString(byteCountText(400)) +
                                                      ") to the Trash. 1 could not be removed.");
    ASSERT_TRUE(r.outcome());
    EXPECT_EQ(r.outcome()->kind, ToolOutcome::success);
    EXPECT_FALSE(r.center->running());
    QStringList trash = r.trashed();
    trash.sort();
    EXPECT_EQ(trash, (QStringList{".DS_Store", "._one.bin"}));
    EXPECT_TRUE(QFile::exists(tree + "/a/Thumbs.db"));
    // The desktop Trash keeps an info file for each item that records where it came from; without
    // it the item could not be put back.
    EXPECT_TRUE(QDir(r.data.filePath("Trash/info")).exists(".DS_Store.trashinfo"));

    /* Everything gone already: a failure outcome, and the items leave. */
    QVariantMap again = await(r.center->inspect()->removeLeftovers({byName(items, ".DS_Store")}));
    // An item that is already missing is listed as gone, so that the pane can drop its line, yet
    // the sentence counts it as not removed because this run did nothing to it.
    EXPECT_EQ(again.value("gone").toStringList(), QStringList{tree + "/.DS_Store"});
    EXPECT_EQ(r.outcome()->kind, ToolOutcome::failure);
    EXPECT_EQ(again.value("summary").toString(), "Nothing was removed. 1 could not be removed.");
}

/* The removal's sentence says where the items went: to the Trash, or
 * deleted for good where there was no Trash; in each language. */
TEST(ToolInspect, RemovalSaysWhereItemsWent)
{
    Rig r;
    /* items under "bare/" lie on a drive without a Trash */
    auto item = [&](const QString &name, int size) {
        const QString path = r.file(name, bytes(size, 'z'));
        struct stat st;
        EXPECT_EQ(lstat(QFile::encodeName(path).constData(), &st), 0);
        // Builds by hand what a scan would report. The time is in whole milliseconds with the rest
        // cut off: 1700000000 s and 123456789 ns give 1700000000123. A double holds such values
        // exactly, so the comparison with the file on the disk does not suffer from rounding.
        return QVariantMap{{"path", path},
                           {"size", double(size)},
                           {"modified", double(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000)}};
    };
    const std::string t = "{T}", d = "{D}"; /* the trashed and deleted sizes in the case's language */
    // The counts say how many items the case creates on each side; "{T}" and "{D}" appear in the
    // summary only where the matching count is above zero. The kind is failure only when no item
    // went at all.
    struct Case {
        int language;
        int trashed, deleted;
        bool changed; /* one more item that changed since the scan */
        std::string summary;
        ToolOutcome::Kind kind;
    } cases[] = {
        {kLanguageEnglish, 2, 1, false, "Moved 2 items (" + t + ") to the Trash. Deleted 1 items (" + d + ") for good.",
         ToolOutcome::success},
        {kLanguageEnglish, 0, 2, true, "Deleted 2 items (" + d + ") for good. 1 could not be removed.",
         ToolOutcome::success},
        {kLanguageFrench, 1, 1, true,
         "1 éléments (" + t + ") placés dans la corbeille. 1 éléments (" + d +
             ") supprimés définitivement. 1 n’ont pas pu être supprimés.",
         ToolOutcome::success},
        {kLanguageFrench, 0, 0, true, "Rien n’a été supprimé. 1 n’ont pas pu être supprimés.", ToolOutcome::failure},
        {kLanguageSpanish, 1, 2, false,
         "Se movieron 1 elementos (" + t + ") a la Papelera. Se eliminaron definitivamente 2 elementos (" + d + ").",
         ToolOutcome::success},
    };
    // Counts on through all the cases, so no file name returns and the Trash never has to rename
    // an item. The sizes follow it too: the first case makes t0 and t1 with 100 and 101 bytes, 201
    // in the Trash, and d2 with 1002 bytes deleted.
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.summary);
        setCurrentLanguage(c.language);
        QVariantList items;
        QStringList trashedNames, deletedPaths;
        int64_t trashedBytes = 0, deletedBytes = 0;
        for (int i = 0; i < c.trashed; ++i, ++n) {
            const QString name = QStringLiteral("t%1.bin").arg(n);
            items << item("kept/" + name, 100 + n);
            // This list is later compared in creation order with a sorted one, so within one case
            // the names must also sort that way; t9 followed by t10 would not.
            trashedNames << name;
            trashedBytes += 100 + n;
        }
        for (int i = 0; i < c.deleted; ++i, ++n) {
            items << item(QStringLiteral("bare/d%1.bin").arg(n), 1000 + n);
            deletedPaths << items.last().toMap().value("path").toString();
            deletedBytes += 1000 + n;
        }
        QString changed;
        if (c.changed) {
            QVariantMap m = item(QStringLiteral("kept/c%1.bin").arg(n++), 10);
            changed = m.value("path").toString();
            // The file has 10 bytes and the item claims 11, which looks to the removal like a file
            // that changed after the scan, with no need to write to it again.
            m["size"] = 11.0;
            items << m;
        }
        // The Trash fills up over the cases, so what it held before is taken away afterwards to
        // leave only the items of this case.
        const QStringList before = r.trashed();
        QVariantMap result = await(r.center->inspect()->removeLeftovers(items));
        std::string summary = c.summary;
        // A summary without the mark is left as it is; the guard is needed because some cases
        // trash or delete nothing.
        if (size_t at = summary.find(t); at != std::string::npos)
            summary.replace(at, 3, byteCountText(trashedBytes));
        if (size_t at = summary.find(d); at != std::string::npos)
            summary.replace(at, 3, byteCountText(deletedBytes));
        EXPECT_EQ(result.value("summary").toString().toStdString(), summary);
        ASSERT_TRUE(r.outcome());
        EXPECT_EQ(r.outcome()->kind, c.kind);
        // The outcome line and the result handed to the pane must carry the same sentence.
        EXPECT_EQ(r.outcome()->text.toStdString(), summary);
        QStringList added = r.trashed();
        for (const QString &name : before)
            added.removeOne(name);
        added.sort();
        EXPECT_EQ(added, trashedNames);
        for (const QString &path : deletedPaths)
            EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
        if (!changed.isEmpty()) {
            EXPECT_TRUE(QFileInfo::exists(changed));
        }
    }
}

TEST(ToolInspect, DeleteOneFileChecksItFirst)
{
    Rig r;
    r.file("tree/a.bin", bytes(5000, 'a'));
    /* listening before the start: a scan that is over before the start
     * returns ends inside it */
    QSignalSpy ended(r.center->inspect(), &InspectRuns::inspectScanEnded);
    r.center->inspect()->startInspectScan("big", r.path("tree"), QString());
    ASSERT_TRUE(spinUntil([&] { return ended.count() == 1; }));
    QVariantMap file = ended[0][1].toMap().value("files").toList()[0].toMap();

    QVariantMap changed = file;
    // One byte less than the 5000 on the disk is enough to make the item out of date: the call
    // answers false, publishes a failure and leaves the file where it is.
    changed["size"] = 4999.0;
    EXPECT_FALSE(r.center->inspect()->deleteInspectFile(changed));
    EXPECT_EQ(r.outcome()->kind, ToolOutcome::failure);
    EXPECT_TRUE(QFile::exists(r.path("tree/a.bin")));
    /* the same failure again, after its line went, shows again */
    r.center->clearOutcome();
    EXPECT_FALSE(r.center->inspect()->deleteInspectFile(changed));
    ASSERT_TRUE(r.outcome());
    EXPECT_EQ(r.outcome()->kind, ToolOutcome::failure);

    EXPECT_TRUE(r.center->inspect()->deleteInspectFile(file));
    EXPECT_FALSE(QFile::exists(r.path("tree/a.bin")));
    EXPECT_EQ(r.trashed(), QStringList{"a.bin"});
    // The file is in the Trash by now, so the same item no longer matches anything on the disk and
    // the second removal must answer false.
    EXPECT_FALSE(r.center->inspect()->deleteInspectFile(file));
}

/* A file of a scan is shown selected in its folder, whether the pane
 * hands over its path or its URL. */
TEST(ToolInspect, ShowsAFileSelectedInItsFolder)
{
    Rig r;
    // The blank and the "#" are there for the URL form: an unescaped "#" would start a fragment
    // and cut the path to "a b", so the controller has to turn the URL back into a local path
    // properly.
    const QString file = r.file("Stuff/a b#c.txt", "x");
    r.center->inspect()->showInFileManager(file);
    r.center->inspect()->showInFileManager(QUrl::fromLocalFile(file).toString());
    EXPECT_EQ(r.files.items, (QStringList{file, file}));
    EXPECT_TRUE(r.files.folders.isEmpty());
}

TEST(ToolInspect, RunnerRefusesStopsAndDropsLateDetail)
{
    Rig r;
    /* another tool runs: refused, nothing published */
    r.center->beginTool(ToolKind::copy, "Copying");
    // Connected only after the other tool began, so that its own stage text is not counted and a
    // count of zero speaks for the refused run alone.
    QSignalSpy stage(r.center.get(), &ToolCenter::stageChanged);
    auto refused = await(r.center->inspect()->runJunkScan("Looking for junk…", [](CopyJob &, const InspectRuns::InspectProgress &) {
        return std::vector<FoundFile>{};
    }));
    EXPECT_FALSE(refused);
    EXPECT_EQ(stage.count(), 0);
    // Ends the pretended copy; otherwise the runs below would be refused as well.
    r.center->resetTool();

    /* stopped: no result, idle again, and a new scan starts at once */
    std::atomic<bool> started{false};
    // Fires once await lets the event loop turn. It waits until the job is really under way before
    // it stops it. The job blocks in its own loop meanwhile, so it has to run on another thread,
    // which is why the started flag is atomic.
    QTimer::singleShot(0, r.center.get(), [&] {
        spinUntil([&] { return started.load(); });
        EXPECT_TRUE(r.center->canStop());
        r.center->stopJob();
    });
    auto stopped = await(r.center->inspect()->runBigFileScan("Measuring the files…", [&](CopyJob &job, const InspectRuns::InspectProgress &) {
        started = true;
        while (!job.isStopped())
            usleep(1000);
        // The job still returns a filled result after the stop. The runner must throw it away and
        // answer with an empty optional, or the pane would show a scan the user had ended.
        return InspectRuns::BigFiles{{FoundFile{"/x", 1, ""}}, 1, 1};
    }));
    EXPECT_FALSE(stopped);
    EXPECT_FALSE(r.center->running());
    EXPECT_EQ(r.center->stage(), QString());
    EXPECT_FALSE(r.outcome());

    /* a progress text that arrives after the run ended never shows */
    InspectRuns::InspectProgress late;
    auto done = await(r.center->inspect()->runFolderCompare("Comparing…", [&](CopyJob &, const InspectRuns::InspectProgress &p) {
        // Keeps a copy of the progress callback beyond the run, so that it can be called once the
        // runner has gone idle.
        late = p;
        p("1 / 1 · a");
        return CompareReport{};
    }));
    ASSERT_TRUE(done);
    late("2 / 2 · b");
    // A late text may be waiting in the event queue, so the detail is only checked after events
    // have been handled; the second round takes up what the first one may have posted.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(r.center->detail(), QString());
}

/* A folder locked into a vault and unlocked again through the controller:
 * the bytes and modification times come back; the vault's run is the
 * controller's own while it goes. */
TEST(ToolVault, LockAndUnlockThroughTheController)
{
    Rig r;
    // Cuts the last two parts off the path: "Taxes/2025/return.pdf" becomes "Taxes", the folder to
    // lock.
    const QString folder = r.file("Taxes/2025/return.pdf", bytes(300000, 'r')).section('/', 0, -3);
    r.file("Taxes/notes.txt", "kept");
    // A fixed time well in the past, so a file that merely got the time of unlocking could not
    // pass for one whose time was restored.
    struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
    utimensat(AT_FDCWD, QFile::encodeName(folder + "/notes.txt").constData(), times, 0);

    QStringList seen;
    QObject::connect(r.center.get(), &ToolCenter::runningChanged, [&] { seen << r.center->runningText(); });
    const QString vault = r.path("out/Taxes.corvanevault");
    QDir().mkpath(r.path("out"));
    await(r.center->vault()->lockVault({QUrl::fromLocalFile(folder).toString()}, QUrl::fromLocalFile(vault).toString(),
                                       "Taxes", "correct horse battery", true, false));
    ASSERT_TRUE(r.outcome());
    EXPECT_EQ(r.outcome()->kind, ToolOutcome::success) << r.outcome()->text.toStdString();
    // Exactly two changes: the run's name when it starts and an empty text when it ends. The
    // connection stays in place for the unlock later on, so the list has to be checked here.
    EXPECT_EQ(seen, (QStringList{"encrypt", ""}));
    EXPECT_EQ(r.center->vault()->vaultHeaderOf(vault).value("name").toString(), QStringLiteral("Taxes"));
    // Asking for the header of a file that is no vault is allowed and answers with "readable"
    // false.
    EXPECT_FALSE(r.center->vault()->vaultHeaderOf(folder + "/notes.txt").value("readable").toBool());

    /* the saved password: read only after the user confirmed */
    QSignalSpy saved(r.center->vault(), &VaultRuns::savedVaultPassword);
    r.presence.answer = false;
    r.center->vault()->fetchSavedVaultPassword(vault);
    ASSERT_TRUE(spinUntil([&] { return r.presence.asked == 1; }));
    // Gives a wrongly sent signal the chance to arrive before the count of zero is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(saved.count(), 0);
    r.presence.answer = true;
    r.center->vault()->fetchSavedVaultPassword(QUrl::fromLocalFile(vault).toString());
    ASSERT_TRUE(spinUntil([&] { return saved.count() == 1; }));
    // The vault was named by URL this time, but the signal reports the plain path, the form in
    // which the receiver can compare it with its own.
    EXPECT_EQ(saved[0][0].toString(), vault);
    EXPECT_EQ(saved[0][1].toString(), QStringLiteral("correct horse battery"));

    QDir().mkpath(r.path("back"));
    await(r.center->vault()->unlockVault(vault, "correct horse battery", r.path("back")));
    ASSERT_TRUE(r.outcome());
    EXPECT_EQ(r.outcome()->kind, ToolOutcome::success) << r.outcome()->text.toStdString();
    EXPECT_FALSE(r.center->running());
    QFile a(folder + "/2025/return.pdf"), b(r.path("back/Taxes/Taxes/2025/return.pdf"));
    // Takes either layout, with the locked folder directly below "back/Taxes" or one level deeper.
    // The notes file is then looked up from wherever the PDF was found, so that check fits both.
    if (!b.exists())
        b.setFileName(r.path("back/Taxes/2025/return.pdf"));
    ASSERT_TRUE(a.open(QIODevice::ReadOnly));
    ASSERT_TRUE(b.open(QIODevice::ReadOnly)) << b.fileName().toStdString();
    EXPECT_EQ(a.readAll(), b.readAll());
    const QString notes = QFileInfo(b.fileName()).path() + "/../notes.txt";
    EXPECT_EQ(QFileInfo(notes).lastModified().toSecsSinceEpoch(), 1700000000);
    /* the unlocked folder is shown selected in the folder it went to */
    ASSERT_EQ(r.files.items.size(), 1) << r.files.items.join(' ').toStdString();
    // The list covers the whole test, so its single entry also shows that locking selected nothing
    // in the file manager.
    EXPECT_EQ(QFileInfo(r.files.items[0]).path(), r.path("back"));
    EXPECT_TRUE(QFileInfo(r.files.items[0]).isDir());
    EXPECT_TRUE(r.files.folders.isEmpty());
}

/* The unlock form asks the user to authenticate only for a vault whose
 * password a lock saved: the settings mark the vault id, never the
 * password, and the mark goes once the password store has lost the item. */
TEST(ToolVault, SavedPasswordAskedForOnlyWhenMarked)
{
    Rig r;
    const QString a = r.file("a.txt", "a"), b = r.file("b.txt", "b"), c = r.file("c.txt", "c");
    const QString saved = r.path("Saved.corvanevault"), plain = r.path("Plain.corvanevault"),
                  refused = r.path("Refused.corvanevault");
    // Three vaults with the three possible histories: password saved, saving not asked for, and
    // saving asked for but turned down by the store. The last one must still produce a usable
    // vault, only without the mark.
    await(r.center->vault()->lockVault({a}, saved, "Saved", "correct horse battery", true, false));
    await(r.center->vault()->lockVault({b}, plain, "Plain", "correct horse battery", false, false));
    r.secrets.storeStatus = SecretStatus::unavailable;
    await(r.center->vault()->lockVault({c}, refused, "Refused", "correct horse battery", true, false));
    r.secrets.storeStatus = SecretStatus::ok;
    ASSERT_TRUE(QFile::exists(saved) && QFile::exists(plain) && QFile::exists(refused));
    // Reads the id straight from the vault file, so the mark in the settings is compared with a
    // value that did not come through the controller.
    const std::optional<VaultHeader> header = VaultEngine::readHeader(saved.toStdString());
    ASSERT_TRUE(header);
    auto marked = [&] { return r.defaults.value(kVaultPasswordSavedKey).toStringList(); };
    EXPECT_EQ(marked(), QStringList{header->vaultID.toString(QUuid::WithoutBraces)});
    EXPECT_TRUE(r.center->vault()->vaultHeaderOf(saved).value("passwordSaved").toBool());
    EXPECT_FALSE(r.center->vault()->vaultHeaderOf(plain).value("passwordSaved").toBool());
    EXPECT_FALSE(r.center->vault()->vaultHeaderOf(refused).value("passwordSaved").toBool());

    /* no password saved, or none could be: nobody is asked */
    QSignalSpy filled(r.center->vault(), &VaultRuns::savedVaultPassword);
    r.center->vault()->fetchSavedVaultPassword(plain);
    r.center->vault()->fetchSavedVaultPassword(refused);
    EXPECT_EQ(r.presence.asked, 0);

    /* The marked vault: asked and filled in; a refusal or a store that does
     * not answer keeps the mark (the next fetch still asks and fills). */
    const std::vector<MemorySecretStore::Item> items = r.secrets.items;
    struct Case {
        const char *what;
        bool answer;
        SecretStatus lookup;
        bool fills;
    } cases[] = {
        {"confirmed", true, SecretStatus::ok, true},
        {"declined", false, SecretStatus::ok, false},
        {"store unavailable", true, SecretStatus::unavailable, false},
    };
    // The total number of questions so far. The confirmed case asks once, while the other two ask
    // twice each, for the failed try and the repeat, so it ends at 5 and the removed password
    // brings it to 6.
    int asked = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        filled.clear();
        r.presence.answer = k.answer;
        r.secrets.lookupStatus = k.lookup;
        r.center->vault()->fetchSavedVaultPassword(saved);
        ASSERT_TRUE(spinUntil([&] { return r.presence.asked == asked + 1; }));
        ++asked;
        if (k.fills) {
            ASSERT_TRUE(spinUntil([&] { return filled.count() == 1; }));
            EXPECT_EQ(filled[0][1].toString(), QStringLiteral("correct horse battery"));
            continue;
        }
        r.presence.answer = true;
        r.secrets.lookupStatus = SecretStatus::ok;
        // The spy was not cleared after the failed try, so a count of exactly one also shows that
        // the failed try delivered no password.
        r.center->vault()->fetchSavedVaultPassword(saved);
        ASSERT_TRUE(spinUntil([&] { return filled.count() == 1; }));
        ++asked;
        EXPECT_EQ(r.presence.asked, asked);
        EXPECT_EQ(filled[0][1].toString(), QStringLiteral("correct horse battery"));
        EXPECT_TRUE(r.center->vault()->vaultHeaderOf(saved).value("passwordSaved").toBool());
    }

    /* removed from the password manager: asked once more, nothing filled,
     * the mark cleared, and no more asking */
    filled.clear();
    r.secrets.items.clear();
    r.center->vault()->fetchSavedVaultPassword(saved);
    // Nothing is signalled when the item is missing, so the test waits for the mark to go, the one
    // visible sign that the lookup has finished.
    ASSERT_TRUE(spinUntil([&] { return marked().isEmpty(); }));
    EXPECT_EQ(r.presence.asked, asked + 1);
    EXPECT_FALSE(r.center->vault()->vaultHeaderOf(saved).value("passwordSaved").toBool());
    // With the password back in the store, only the cleared mark can be what keeps the user from
    // being asked again.
    r.secrets.items = items;
    r.center->vault()->fetchSavedVaultPassword(saved);
    QCoreApplication::processEvents();
    EXPECT_EQ(r.presence.asked, asked + 1);
    EXPECT_EQ(filled.count(), 0);
}

TEST(ToolVault, VaultInsideAnItemIsRefused)
{
    Rig r;
    const QString folder = r.file("Docs/a.txt", "a").section('/', 0, -2);
    const QString file = r.file("b.txt", "b");
    // The rule under test compares whole path parts after tidying: "sub/.." and a trailing slash
    // do not hide that the vault lies in the folder, and a vault that is the item itself is
    // refused too. "Docs.corvanevault" and "Docs2" only begin with the same letters as "Docs" and
    // are allowed.
    struct Case {
        QString vault;
        QStringList items;
        bool refused;
    } cases[] = {
        {folder + "/Docs.corvanevault", {folder}, true},
        {folder + "/sub/../Docs.corvanevault", {folder + "/"}, true},
        {file, {file}, true},
        {r.path("Docs.corvanevault"), {folder}, false},
        {r.path("Docs2/x.corvanevault"), {folder}, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(VaultRuns::vaultInsideItems(c.vault, c.items), c.refused) << c.vault.toStdString();

    // The same rule through a real run: it must end in a failure outcome before a vault file
    // appears, since a vault inside its own folder would have to take itself in.
    await(r.center->vault()->lockVault({folder}, folder + "/Docs.corvanevault", "Docs", "correct horse battery", false,
                                       false));
    ASSERT_TRUE(r.outcome());
    EXPECT_EQ(r.outcome()->kind, ToolOutcome::failure);
    EXPECT_FALSE(QFile::exists(folder + "/Docs.corvanevault"));
    EXPECT_FALSE(r.center->running());
}

/* The tools window's stop button reaches a vault run through the
 * controller; another tool cannot start meanwhile. */
TEST(ToolVault, StopThroughTheController)
{
    Rig r;
    const QString big = r.file("big.bin", QByteArray(3 << 20, 'x'));
    QSemaphore go;
    // Holds the run just before the engine starts, so the stop always comes at the same moment and
    // the test does not depend on how fast 3 MiB are encrypted.
    r.center->vault()->beforeEngine = [&] { go.acquire(); };
    bool couldStop = false;
    std::optional<InspectRuns::BigFiles> other;
    // Runs from the event loop while await is waiting. It uses only EXPECT checks, because an
    // ASSERT would leave the function before go is released and the run would stay blocked.
    QTimer::singleShot(0, r.center.get(), [&] {
        EXPECT_EQ(r.center->runningText(), QStringLiteral("encrypt"));
        EXPECT_EQ(r.center->stage(), QString::fromUtf8("Preparing the key…"));
        couldStop = r.center->canStop();
        r.center->stopJob();
        EXPECT_EQ(r.center->stage(), QString::fromUtf8("Stopping…"));
        // Must come after stopJob, so that the engine finds the stop already requested when it
        // gets its turn.
        go.release();
    });
    await(r.center->vault()->lockVault({big}, r.path("b.corvanevault"), "n", "correct horse battery", false, false));
    EXPECT_TRUE(couldStop);
    ASSERT_TRUE(r.outcome());
    EXPECT_EQ(r.outcome()->kind, ToolOutcome::failure);
    // Unlike a stopped scan, which ends without an outcome, a stopped vault run tells the user so
    // with a failure line, and no partly written vault may stay behind.
    EXPECT_EQ(r.outcome()->text, QStringLiteral("Stopped."));
    EXPECT_FALSE(QFile::exists(r.path("b.corvanevault")));
    EXPECT_FALSE(r.center->running());
    EXPECT_FALSE(r.center->canStop());
}
