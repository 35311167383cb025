/*
 * Journeys of the file tools through the whole application window (the
 * harness is in journeys.h), on folders of an NTFS volume that the
 * application mounted writable through corvanefs: a folder locked into a
 * vault and unlocked again, and a folder of the volume synchronised both
 * ways with one in the home folder, a folder copied through the copy pane's
 * own pickers onto the drive's root and into an empty folder of it, and a
 * daily preset whose run fails. The save and sync panels are the desktop's
 * own: there the journeys hand the forms the paths a panel would give. Each journey
 * ends with the disk ejected from its panel, the volume judged and what
 * was written read back with ntfscat.
 */
#include "journeys.h"

#include "copy_presets.h"
#include "foundation.h"
#include "preset_runs.h"
#include "sync_engine.h"

#include <QDate>
#include <QDirIterator>
#include <QFileInfo>
#include <QTimer>

#include <random>

using namespace journeys;

namespace {

std::string randomBytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    for (char &c : out)
        c = static_cast<char>(gen());
    return out;
}

/* Writes the file (making its folders) and gives it that modification
 * time when one is given. */
bool writeFile(const QString &path, const std::string &content, time_t mtime = 0)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        f.write(content.data(), qint64(content.size())) != qint64(content.size()))
        return false;
    f.close();
    if (mtime == 0)
        return true;
    const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    return utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

struct Entry {
    bool folder = false;
    QByteArray content;
    qint64 mtime = 0;
    bool operator==(const Entry &) const = default;
};
void PrintTo(const Entry &e, std::ostream *os)
{
    *os << (e.folder ? "folder" : "file of " + std::to_string(e.content.size()) + " bytes") << " at " << e.mtime;
}

/* Everything below root by relative path; folders' times are left out
 * (what is made inside a folder moves them), so are the names in leftOut
 * at the top. */
QMap<QString, Entry> treeOf(const QString &root, const QStringList &leftOut = {})
{
    QMap<QString, Entry> out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = path.mid(root.size() + 1);
        if (leftOut.contains(rel.section(QLatin1Char('/'), 0, 0)))
            continue;
        const QFileInfo info(path);
        Entry e;
        e.folder = info.isDir();
        if (!e.folder) {
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            e.content = f.readAll();
            e.mtime = info.lastModified().toSecsSinceEpoch();
        }
        out.insert(rel, e);
    }
    return out;
}

/* The file as ntfscat reads it from the volume; nullopt when it cannot. */
std::optional<std::string> ntfscat(const std::string &volume, const QString &path)
{
    std::string out;
    if (run_command("ntfscat " + shell_quote(volume) + " " + shell_quote(path.toStdString()) + " 2>/dev/null", &out) != 0)
        return std::nullopt;
    return out;
}

/* Every file of the tree, read back from the volume below folder. */
::testing::AssertionResult readBack(const std::string &volume, const QString &folder, const QMap<QString, Entry> &tree)
{
    int files = 0;
    for (auto it = tree.begin(); it != tree.end(); ++it) {
        if (it->folder)
            continue;
        const std::optional<std::string> back = ntfscat(volume, folder + QLatin1Char('/') + it.key());
        if (!back)
            return ::testing::AssertionFailure() << "ntfscat cannot read " << it.key().toStdString();
        if (*back != it->content.toStdString())
            return ::testing::AssertionFailure() << it.key().toStdString() << " reads back " << back->size()
                                                 << " bytes unlike the " << it->content.size() << " written";
        files++;
    }
    return files > 0 ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "no file to read back";
}

QString urlOf(const QString &path)
{
    return QUrl::fromLocalFile(path).toString();
}

/* XDG_DATA_HOME for the journey, inside its own home folder. */
struct DataHome {
    QByteArray old;
    bool had;
    explicit DataHome(const std::string &path) : old(qgetenv("XDG_DATA_HOME")), had(qEnvironmentVariableIsSet("XDG_DATA_HOME"))
    {
        QDir().mkpath(QString::fromStdString(path));
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString(path));
    }
    ~DataHome()
    {
        if (had)
            qputenv("XDG_DATA_HOME", old);
        else
            qunsetenv("XDG_DATA_HOME");
    }
};

} // namespace

/* A folder of the mounted volume (nested, one file of a few MiB, one
 * empty) is locked into a vault next to it with the originals sent to the
 * Trash, then unlocked in its place with the password: it comes back as it
 * was, and so it reads through ntfscat once the disk is ejected. */
TEST_F(Journeys, VaultLockAndUnlock)
{
    DataHome dataHome(tmp.file("home") + "/.local/share");
    const std::string image = tmp.file("vault.img");
    QString bsd, mount;
    ASSERT_TRUE(plugMounted(image, "PAPERS", &bsd, &mount));

    /* what the user keeps there */
    const QString folder = mount + QStringLiteral("/Papers");
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/notes.txt"), "pay the rent\n", 1600000000));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/2025/return.pdf"), randomBytes(3u << 20 | 12345, 7), 1700000000));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/2025/Q1/empty.txt"), "", 1710000000));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/2025/Q1/été.txt"), "accents in the name", 1720000000));
    const QMap<QString, Entry> before = treeOf(folder);
    ASSERT_EQ(6, before.size());

    ASSERT_TRUE(openTool(QStringLiteral("encrypt"), QStringLiteral("vaultPane")));
    /* the forms are looked up at each use: the pane may make them again */
    auto lockForm = [&] { return pane(QStringLiteral("lockForm")); };
    auto propertyOf = [](QQuickItem *item, const char *name) { return item ? item->property(name) : QVariant(); };
    ASSERT_TRUE(lockForm());
    EXPECT_FALSE(pane(QStringLiteral("lockButton"))->isEnabled()) << "nothing to lock yet";
    QMetaObject::invokeMethod(lockForm(), "addItems", Q_ARG(QVariant, QVariant(QStringList{urlOf(folder)})));
    ASSERT_TRUE(waitFor([&] { return pane(QStringLiteral("itemRow_0")) != nullptr; }, 10000)) << "the folder is listed";
    const char *password = "Blue-Otter-42x";
    ASSERT_TRUE(type(find(QStringLiteral("passwordInput"), QStringLiteral("passwordField")), QLatin1String(password)));
    ASSERT_TRUE(type(find(QStringLiteral("passwordInput"), QStringLiteral("confirmField")), QLatin1String(password)));
    ASSERT_EQ(QLatin1String(password), propertyOf(lockForm(), "password").toString());
    ASSERT_EQ(QLatin1String(password), propertyOf(lockForm(), "confirm").toString());
    ASSERT_TRUE(click(QStringLiteral("trashSwitch"), QStringLiteral("lockForm")));
    ASSERT_TRUE(propertyOf(lockForm(), "trashOriginals").toBool());
    ASSERT_TRUE(waitFor([&] { return pane(QStringLiteral("lockButton"))->isEnabled(); }, 5000)) << "ready to lock";

    /* the place the save panel would give: next to the folder */
    const QString vault = mount + QStringLiteral("/Papers.corvanevault");
    QMetaObject::invokeMethod(lockForm(), "lockInto", Q_ARG(QVariant, urlOf(vault)));
    const std::string locked = runToEnd();
    ASSERT_EQ(ToolOutcome::success, tools().outcome()->kind) << locked;
    EXPECT_TRUE(locked.starts_with("Locked 4 files (") && locked.ends_with("1 originals moved to the Trash."))
        << locked;
    EXPECT_TRUE(waitFor([&] { return propertyOf(lockForm(), "items").toList().isEmpty(); }, 5000)) << "the form cleared itself";
    EXPECT_TRUE(propertyOf(lockForm(), "password").toString().isEmpty());
    EXPECT_TRUE(QFileInfo(vault).isFile());
    EXPECT_GT(QFileInfo(vault).size(), qint64(3u << 20)) << "the vault holds the content";
    EXPECT_FALSE(QFileInfo::exists(folder)) << "the folder went to the Trash";
    /* the desktop's Trash of a volume other than the home folder's: its own
     * top folder, ".Trash-<uid>" */
    const QString trashed = mount + QStringLiteral("/.Trash-%1/files/Papers").arg(geteuid());
    EXPECT_EQ(before, treeOf(trashed)) << "the originals are whole in the volume's Trash";
    EXPECT_TRUE(QFileInfo(mount + QStringLiteral("/.Trash-%1/info/Papers.trashinfo").arg(geteuid())).isFile());

    /* unlock: the vault as the open panel gives it, the password typed */
    ASSERT_TRUE(click(QStringLiteral("choice_1"), QStringLiteral("modeSwitch")));
    ASSERT_TRUE(waitFor([&] { return pane(QStringLiteral("unlockForm")) != nullptr; }, 10000));
    auto unlockForm = [&] { return pane(QStringLiteral("unlockForm")); };
    QMetaObject::invokeMethod(unlockForm(), "openVault", Q_ARG(QVariant, urlOf(vault)));
    ASSERT_TRUE(waitFor([&] { return pane(QStringLiteral("vaultName")) != nullptr; }, 10000));
    EXPECT_EQ(QStringLiteral("Papers"), pane(QStringLiteral("vaultName"))->property("text").toString());
    EXPECT_FALSE(pane(QStringLiteral("unlockButton"))->isEnabled()) << "no password yet";

    /* a wrong password first: nothing comes out */
    ASSERT_TRUE(type(find(QStringLiteral("passwordInput"), QStringLiteral("passwordField")), QStringLiteral("Blue-Otter-42")));
    ASSERT_TRUE(waitFor([&] { return pane(QStringLiteral("unlockButton"))->isEnabled(); }, 5000));
    QMetaObject::invokeMethod(unlockForm(), "unlockIntoFolder", Q_ARG(QVariant, urlOf(mount)));
    EXPECT_EQ("Wrong password.", runToEnd());
    EXPECT_FALSE(QFileInfo::exists(folder)) << "a wrong password makes no folder";

    /* the missing last letter, typed at the end of the field */
    ASSERT_TRUE(click(QStringLiteral("passwordInput"), QStringLiteral("passwordField")));
    QTest::keyClick(window, Qt::Key_End);
    QTest::keyClick(window, 'x');
    ASSERT_EQ(QLatin1String(password), propertyOf(unlockForm(), "password").toString());
    QMetaObject::invokeMethod(unlockForm(), "unlockIntoFolder", Q_ARG(QVariant, urlOf(mount)));
    const std::string unlocked = runToEnd();
    ASSERT_EQ(ToolOutcome::success, tools().outcome()->kind) << unlocked;
    EXPECT_TRUE(unlocked.starts_with("Unlocked 4 files (") && unlocked.ends_with("into “Papers”. Every block was checked."))
        << unlocked;
    /* a new folder named after the vault, holding the locked folder */
    EXPECT_EQ(before, treeOf(folder + QStringLiteral("/Papers"))) << "the folder is back as it was, times included";
    EXPECT_TRUE(QFileInfo(vault).isFile()) << "the vault stays";

    std::string vaultBytes;
    {
        QFile written(vault);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        vaultBytes = written.readAll().toStdString();
    }

    ASSERT_TRUE(ejectFromPanel(bsd));
    EXPECT_TRUE(judged(image));
    EXPECT_TRUE(readBack(image, QStringLiteral("Papers/Papers"), before));
    EXPECT_TRUE(readBack(image, QStringLiteral(".Trash-%1/files/Papers").arg(geteuid()), before));
    EXPECT_TRUE(ntfscat(image, QStringLiteral("Papers.corvanevault")) == vaultBytes) << "the vault reads back whole";
}

/* A folder of the mounted volume and one of the home folder, synchronised
 * once, then changed on both sides (new, changed and deleted files, one
 * file changed on both): the preview lists it all, the run leaves both
 * sides the same, the deleted files in each side's sync trash and both
 * versions of the file changed twice. */
TEST_F(Journeys, SyncTwoFolders)
{
    DataHome dataHome(tmp.file("home") + "/.local/share");
    const std::string image = tmp.file("sync.img");
    QString bsd, mount;
    ASSERT_TRUE(plugMounted(image, "PROJECTS", &bsd, &mount));

    const QString a = mount + QStringLiteral("/Projects");
    const QString b = QString::fromStdString(tmp.file("home")) + QStringLiteral("/Projects copy");
    const time_t old = 1700000000;
    for (const char *name : {"plan.txt", "budget.txt", "draft.txt", "docs/readme.txt", "docs/design.txt", "shared.txt",
                             "kept.txt"})
        ASSERT_TRUE(writeFile(a + QLatin1Char('/') + QLatin1String(name), std::string("first ") + name + "\n", old));
    ASSERT_TRUE(writeFile(a + QStringLiteral("/big.bin"), randomBytes(2u << 20, 11), old));
    ASSERT_TRUE(writeFile(b + QStringLiteral("/list.txt"), "milk\n", old));

    ASSERT_TRUE(openTool(QStringLiteral("copy"), QStringLiteral("copyPane")));
    QQuickItem *copy = pane(QStringLiteral("copyPane"));
    ASSERT_TRUE(click(QStringLiteral("segment_1"), QStringLiteral("copyPane")));
    ASSERT_TRUE(copy->property("syncMode").toBool());
    /* the folders the folder panels would give */
    QMetaObject::invokeMethod(copy, "syncFolderChosen", Q_ARG(QVariant, QStringLiteral("A")), Q_ARG(QVariant, urlOf(a)));
    QMetaObject::invokeMethod(copy, "syncFolderChosen", Q_ARG(QVariant, QStringLiteral("B")), Q_ARG(QVariant, urlOf(b)));
    auto planText = [&] {
        QQuickItem *t = pane(QStringLiteral("planSummary"));
        return t ? t->property("text").toString() : QString();
    };
    Texts texts;

    /* the first sync: everything goes both ways */
    ASSERT_TRUE(click(QStringLiteral("previewButton"), QStringLiteral("copyPane")));
    ASSERT_TRUE(waitFor([&] { return !tools().running() && !planText().isEmpty(); }, 120000))
        << (tools().outcome() ? tools().outcome()->text.toStdString() : "(no plan)");
    EXPECT_EQ(QStringLiteral("8 → Projects copy (%1) · 1 → Projects (%2) · 1 folder")
                  .arg(texts.byteCount((2 << 20) + 122), texts.byteCount(5)),
              planText());
    ASSERT_TRUE(click(QStringLiteral("synchroniseButton"), QStringLiteral("copyPane")));
    std::string done = runToEnd();
    ASSERT_EQ(ToolOutcome::success, tools().outcome()->kind) << done;
    ASSERT_TRUE(waitFor([&] { return copy->property("syncPlan").isNull(); }, 10000));
    ASSERT_EQ(treeOf(a), treeOf(b));

    /* changes on both sides since */
    const time_t later = old + 5000;
    ASSERT_TRUE(writeFile(a + QStringLiteral("/from A.txt"), "made on the volume\n", later));
    ASSERT_TRUE(writeFile(a + QStringLiteral("/plan.txt"), "second plan, longer than the first\n", later));
    ASSERT_TRUE(QFile::remove(a + QStringLiteral("/budget.txt")));
    ASSERT_TRUE(writeFile(b + QStringLiteral("/docs/from B.txt"), "made at home\n", later));
    ASSERT_TRUE(writeFile(b + QStringLiteral("/docs/readme.txt"), "read me again, changed at home\n", later));
    ASSERT_TRUE(QFile::remove(b + QStringLiteral("/draft.txt")));
    ASSERT_TRUE(writeFile(a + QStringLiteral("/shared.txt"), "changed on the volume first\n", later));
    ASSERT_TRUE(writeFile(b + QStringLiteral("/shared.txt"), "changed at home afterwards\n", later + 100));
    const QString label = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    const QString keptAs = QStringLiteral("shared (conflict %1).txt").arg(label);

    /* preview: what goes where, read in the pane */
    ASSERT_TRUE(click(QStringLiteral("previewButton"), QStringLiteral("copyPane")));
    ASSERT_TRUE(waitFor([&] { return !tools().running() && !planText().isEmpty(); }, 120000))
        << (tools().outcome() ? tools().outcome()->text.toStdString() : "(no plan)");
    EXPECT_EQ(QStringLiteral("2 → Projects copy (%1) · 2 → Projects (%2) · 1 changed on both sides · 2 to the sync trash")
                  .arg(texts.byteCount(19 + 35), texts.byteCount(13 + 31)),
              planText());
    QStringList rows;
    QQuickItem *list = pane(QStringLiteral("planRows"));
    ASSERT_TRUE(list);
    for (QQuickItem *row : list->property("contentItem").value<QQuickItem *>()->childItems())
        for (QQuickItem *part : row->childItems())
            if (part->objectName().isEmpty() && part->property("text").isValid())
                rows << part->property("text").toString();
    EXPECT_TRUE(rows.contains(QStringLiteral("shared.txt: changed on both sides; the older version is kept as “") + keptAs +
                              QStringLiteral("”")))
        << rows.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(pane(QStringLiteral("cautionBlock"))) << "a few deletions call for no caution";

    ASSERT_TRUE(click(QStringLiteral("synchroniseButton"), QStringLiteral("copyPane")));
    done = runToEnd();
    ASSERT_EQ(ToolOutcome::success, tools().outcome()->kind) << done;
    std::printf("sync: %s\n", done.c_str());
    const QStringList trash{QLatin1String(kSyncTrashName)};
    const QMap<QString, Entry> after = treeOf(a, trash);
    EXPECT_EQ(after, treeOf(b, trash)) << "both sides hold the same files";
    for (const char *gone : {"budget.txt", "draft.txt"})
        EXPECT_FALSE(after.contains(QLatin1String(gone))) << gone;
    EXPECT_EQ("second plan, longer than the first\n", after.value(QStringLiteral("plan.txt")).content);
    EXPECT_EQ("read me again, changed at home\n", after.value(QStringLiteral("docs/readme.txt")).content);
    EXPECT_EQ("made on the volume\n", after.value(QStringLiteral("from A.txt")).content);
    EXPECT_EQ("made at home\n", after.value(QStringLiteral("docs/from B.txt")).content);
    EXPECT_EQ("changed at home afterwards\n", after.value(QStringLiteral("shared.txt")).content) << "the newer keeps the name";
    EXPECT_EQ("changed on the volume first\n", after.value(keptAs).content) << "the older is kept beside it";
    EXPECT_EQ(11, after.size()) << "ten files and docs";
    /* deleted on one side: into the other side's sync trash, not erased */
    const QString day = QLatin1String(kSyncTrashName) + QLatin1Char('/') + label + QLatin1Char('/');
    QFile budget(b + QLatin1Char('/') + day + QStringLiteral("budget.txt"));
    EXPECT_TRUE(budget.open(QIODevice::ReadOnly) && budget.readAll() == "first budget.txt\n");
    EXPECT_TRUE(QFileInfo(a + QLatin1Char('/') + day + QStringLiteral("draft.txt")).isFile());

    /* nothing left to do */
    ASSERT_TRUE(click(QStringLiteral("previewButton"), QStringLiteral("copyPane")));
    EXPECT_TRUE(waitFor([&] { return !tools().running() && pane(QStringLiteral("sameFiles")) != nullptr; }, 120000));
    EXPECT_FALSE(pane(QStringLiteral("synchroniseButton"))->isEnabled());

    ASSERT_TRUE(ejectFromPanel(bsd));
    EXPECT_TRUE(judged(image));
    EXPECT_TRUE(readBack(image, QStringLiteral("Projects"), after));
    EXPECT_EQ("first draft.txt\n", ntfscat(image, QStringLiteral("Projects/") + day + QStringLiteral("draft.txt")).value_or(""));
}

/* A folder picked in the copy pane's own picker (ticked in the home folder)
 * is copied onto the drive's root, the folder shown in the destination
 * picker with nothing ticked, then into an empty folder of the drive, taken
 * the same way; both copies read back through ntfscat once ejected. */
TEST_F(Journeys, CopyIntoARootAndAnEmptyFolder)
{
    const std::string image = tmp.file("copy.img");
    QString bsd, mount;
    ASSERT_TRUE(plugMounted(image, "CARRY", &bsd, &mount));
    const QString home = QString::fromStdString(tmp.file("home"));
    const QString source = home + QStringLiteral("/Trip");
    ASSERT_TRUE(writeFile(source + QStringLiteral("/day 1/photo.jpg"), randomBytes((1u << 20) + 333, 5)));
    ASSERT_TRUE(writeFile(source + QStringLiteral("/notes.txt"), "a walk by the sea\n"));
    ASSERT_TRUE(writeFile(source + QStringLiteral("/empty.txt"), ""));
    ASSERT_TRUE(QDir().mkpath(mount + QStringLiteral("/Empty")));
    const QMap<QString, Entry> tree = treeOf(source);

    ASSERT_TRUE(openTool(QStringLiteral("copy"), QStringLiteral("copyPane")));
    QQuickItem *copy = pane(QStringLiteral("copyPane"));
    ASSERT_TRUE(click(QStringLiteral("addItemsButton"), QStringLiteral("copyPane")));
    ASSERT_TRUE(pickIn(home, {QStringLiteral("Trip")}));
    EXPECT_EQ(QVariantList{urlOf(source)}, copy->property("items").toList());

    for (const QString &into : {mount, mount + QStringLiteral("/Empty")}) {
        ASSERT_TRUE(click(QStringLiteral("chooseButton"), QStringLiteral("copyPane")));
        ASSERT_TRUE(pickIn(into)) << into.toStdString();
        ASSERT_EQ(urlOf(into), copy->property("destination").toString());
        ASSERT_TRUE(click(QStringLiteral("startCopyButton"), QStringLiteral("copyPane")));
        const std::string done = runToEnd();
        ASSERT_EQ(ToolOutcome::success, tools().outcome()->kind) << done;
        EXPECT_EQ(0u, done.rfind("Copied 3 files", 0)) << done;
        EXPECT_EQ(tree, treeOf(into + QStringLiteral("/Trip"))) << into.toStdString();
    }

    ASSERT_TRUE(ejectFromPanel(bsd));
    EXPECT_TRUE(judged(image));
    EXPECT_TRUE(readBack(image, QStringLiteral("Trip"), tree));
    EXPECT_TRUE(readBack(image, QStringLiteral("Empty/Trip"), tree));
}

/* A daily preset whose copy fails half-way (its files do not fit on the
 * drive) runs when its drive list changes: the window shows the failure,
 * the run is stamped, and the drive list changing again that day starts
 * nothing more. */
TEST_F(Journeys, FailedPresetRunsOnce)
{
    const std::string image = tmp.file("preset.img");
    QString bsd, mount;
    ASSERT_TRUE(plugMounted(image, "NIGHTLY", &bsd, &mount));
    /* three files of 20 MiB for a volume of 48 MiB: the second or third
     * finds the drive full */
    const QString source = QString::fromStdString(tmp.file("home/Footage"));
    for (int i = 0; i < 3; i++)
        ASSERT_TRUE(writeFile(source + QStringLiteral("/clip%1.mov").arg(i), randomBytes(20u << 20, 40 + i)));
    auto *store = tools().presetRuns()->presetStore();
    ASSERT_TRUE(store);
    CopyPreset preset = CopyPreset::make(QStringLiteral("Nightly"), {bookmarkForPath(source)}, bookmarkForPath(mount),
                                         QStringLiteral("update"), true, true);
    preset.daily = true;
    ASSERT_TRUE(store->add(preset));

    /* the preset's notes; the drive's own notes come the same way */
    int notes = 0, runs = 0, changes = 0;
    QStringList seen;
    /* the connections end with the test, before what they count goes */
    QObject scope;
    PresetRuns &presets = *tools().presetRuns();
    QObject::connect(&presets, &PresetRuns::autoRunNoteChanged, &scope, [&] {
        if (const auto note = presets.autoRunNote()) {
            seen << note->name + QStringLiteral(": ") + note->text;
            if (note->name == QLatin1String("Nightly"))
                notes++;
        }
    });
    QObject::connect(&tools(), &ToolCenter::runningChanged, &scope, [&] {
        if (tools().running())
            runs++;
    });
    QObject::connect(&app->model(), &AppModel::disksChanged, &scope, [&] { changes++; });
    auto changeDrives = [&] {
        const int before = changes;
        run_command("udevadm trigger --action=change " + shell_quote(loop().device) + " 2>/dev/null");
        return waitFor([&] { return changes > before; }, 30000);
    };

    /* the drive list changes: the schedule looks, the copy starts and fails */
    ASSERT_TRUE(changeDrives()) << "the drive list did not change";
    /* the drive's own note may show first: wait for the preset's */
    QQuickItem *toast = nullptr;
    ASSERT_TRUE(waitFor([&] {
        return notes > 0 && (toast = find(QStringLiteral("autoRunToast"), QStringLiteral("toasts"))) != nullptr;
    }, 120000))
        << "no note of the run shows; outcome: "
        << (tools().outcome() ? tools().outcome()->text.toStdString() : std::string("none"));
    EXPECT_EQ(1, runs) << "the copy ran";
    ASSERT_TRUE(tools().outcome());
    EXPECT_EQ(ToolOutcome::failure, tools().outcome()->kind) << tools().outcome()->text.toStdString();
    QQuickItem *title = itemNamed(toast, QStringLiteral("title"));
    QQuickItem *detail = itemNamed(toast, QStringLiteral("detail"));
    ASSERT_TRUE(title && detail);
    EXPECT_EQ(QStringLiteral("\u201cNightly\u201d needs a look"), title->property("text").toString());
    EXPECT_EQ(tools().outcome()->text, detail->property("text").toString());
    EXPECT_FALSE(detail->property("text").toString().contains(QStringLiteral("cannot be found")))
        << "the folders were there: the copy itself failed";
    ASSERT_EQ(1, store->presets().size());
    ASSERT_TRUE(store->presets()[0].lastRun) << "a failed run is stamped";
    EXPECT_EQ(QDate::currentDate(), store->presets()[0].lastRun->toLocalTime().date());
    EXPECT_EQ(1, notes) << seen.join(QLatin1Char('\n')).toStdString();

    /* dismissed; the drive list changes twice more, each change looked at
     * twice (at once and a moment later): nothing runs again */
    ASSERT_TRUE(click(QStringLiteral("closeButton"), QStringLiteral("autoRunToast")));
    ASSERT_TRUE(waitFor([&] { return !presets.autoRunNote(); }, 10000));
    auto secondLook = [&] {
        QPointer<QTimer> last;
        for (QTimer *t : presets.findChildren<QTimer *>())
            if (t->isSingleShot() && t->isActive() && t->interval() == 3000)
                last = t;
        return last;
    };
    for (int i = 0; i < 2; i++) {
        ASSERT_TRUE(changeDrives());
        const QPointer<QTimer> look = secondLook();
        ASSERT_TRUE(look) << "no second look was planned";
        ASSERT_TRUE(waitFor([&] { return look.isNull() || !look->isActive(); }, 30000)) << "the second look did not come";
    }
    EXPECT_EQ(1, runs) << "the failed preset ran again";
    EXPECT_EQ(1, notes) << seen.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(find(QStringLiteral("autoRunToast"))) << seen.join(QLatin1Char('\n')).toStdString();

    ASSERT_TRUE(ejectFromPanel(bsd));
    EXPECT_TRUE(judged(image));
}
