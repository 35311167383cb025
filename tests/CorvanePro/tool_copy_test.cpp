/*
 * The copy tool of the tools controller and the presets it runs: the
 * sentences in three languages, the progress path, real runs on temporary
 * trees (copy, move, skip, a stop in the middle, a failed write), and the
 * schedule with the fake clock and real folders standing in for drives.
 * The copy onto a mounted NTFS volume is in copy_engine_test.cpp.
 */
#include "app_test_support.h"
#include "sync_test_support.h"

#include "copy_engine.h"
#include "copy_presets.h"
#include "copy_runs.h"
#include "desktop_notifier.h"
#include "image.h"
#include "notifications.h"
#include "preset_runs.h"
#include "settings_store.h"
#include "sync_runs.h"
#include "texts.h"
#include "command_runner.h"
#include "copy_job.h"
#include "helper_client.h"
#include "tool_center.h"
#include "fake_clock.h"
#include "memory_helper_channel.h"
#include "memory_helper_service.h"
#include "memory_notifier.h"
#include "memory_process_runner.h"
#include "memory_settings_store.h"
#include "memory_tool_drives.h"
#include "memory_user_authority.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

using namespace synctest;

namespace {

// Sets the shared current language for one scope. The destructor goes back to English, not to the
// language that was set before, so the scopes must not be nested.
struct Language {
    explicit Language(int l) { setCurrentLanguage(l); }
    ~Language() { setCurrentLanguage(kLanguageEnglish); }
};

// Uses lstat, so a symbolic link counts as there even when its target is missing. Any failure of
// lstat reads as "not there".
bool there(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

/* Names starting ".corvane-" anywhere below root. */
int temporariesBelow(const std::string &root)
{
    // The search below looks at the whole path, so an entry inside a folder with such a name is
    // counted too, not just the folder.
    std::map<std::string, std::string> all;
    readTree(root, "", &all, true);
    int n = 0;
    for (const auto &[path, content] : all)
        if (path.find(".corvane-") != std::string::npos)
            n++;
    return n;
}

/* The text with "{B}" written as the byte count of n. */
std::string withBytes(std::string text, int64_t n)
{
    // Replaces only the first mark, and a text without one comes back unchanged, so sentences with
    // no byte count can go through here as well. The count is written in the language current at
    // the call, so call this while the wanted language is set.
    size_t at = text.find("{B}");
    if (at != std::string::npos)
        text.replace(at, 3, byteCountText(n));
    return text;
}

// The order of the members matters. client and commands are built from references to members
// declared above them, and center is declared last, so it is destroyed first, while the drives,
// clock and notifier it was given still exist.
struct Rig {
    TempDir tmp, data;
    MemoryToolDrives drives;
    MemoryHelperChannel channel;
    MemoryHelperService service;
    MemorySettingsStore defaults;
    // Tests compare stamps with clock.now() for equality, which works because this clock stands
    // still until a test moves it. It starts on 2 March 2026 at noon.
    FakeClock clock{QDateTime(QDate(2026, 3, 2), QTime(12, 0))};
    HelperClient client{channel, service, defaults, clock, QStringLiteral("/x")};
    MemoryProcessRunner processes;
    CommandRunner commands{processes};
    MemoryUserAuthority authority;
    MemoryNotifier notices;
    std::unique_ptr<ToolCenter> center;

    Rig()
    {
        // Set before the center is built, so that application data looked up through this variable
        // lands in the temporary folder and not in the user's own.
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString(data.path()));
        ToolCenterConfig config;
        config.runtimeFolder = QString::fromStdString(tmp.path());
        center = std::make_unique<ToolCenter>(drives, client, commands, authority, clock, config);
        // The center gets a pointer to a member of the rig, which later lets the tests count and
        // read the notices that a run sent.
        center->setNotifier(&notices);
        setCurrentLanguage(kLanguageEnglish);
    }
    ~Rig() { setCurrentLanguage(kLanguageEnglish); }
    std::string at(const std::string &name) const { return tmp.file(name); }
    QString q(const std::string &name) const { return QString::fromStdString(tmp.file(name)); }
    // Runs one copy and returns when it has ended. The two ends are given differently: sources are
    // full paths, as q() makes them, while dest is a name below the temporary folder and is
    // completed here.
    void copy(QStringList sources, const std::string &dest, ExistingPolicy policy, bool verify = true,
              bool move = false)
    {
        CopyRequest request;
        request.sources = std::move(sources);
        request.destination = q(dest);
        request.policy = policy;
        request.verify = verify;
        request.move = move;
        await(center->copyRuns()->copyAndVerify(std::move(request)));
    }
    /* The outcome, its duration written as "{T}". */
    std::string outcome() const
    {
        // A fixed word for "no outcome", so that a comparison that fails shows this case apart
        // from an outcome with an empty text.
        if (!center->outcome())
            return "(none)";
        // Real runs take an unknown time, so " in 0 s." and " in 1 min 15 s." both become " in
        // {T}.". The pattern fits the English sentence only, so the language must be English when
        // the run ends.
        static const QRegularExpression duration(QStringLiteral(" in [0-9]+( min [0-9]+)? s\\."));
        return QString(center->outcome()->text).replace(duration, QStringLiteral(" in {T}.")).toStdString();
    }
    // False both for a failed run and for no outcome at all; print outcome() beside it to tell the
    // two apart.
    bool ok() const { return center->outcome() && center->outcome()->kind == ToolOutcome::success; }
};

// Fills just the three fields that most sentences need. The tests set the skips, mismatches,
// failures and flags on the result by hand.
CopyReport report(int copied, int64_t bytes, double seconds)
{
    CopyReport r;
    r.copiedFiles = copied;
    r.bytes = bytes;
    r.seconds = seconds;
    return r;
}

} // namespace

// Feeds hand-made reports to the sentence builder, so no file is touched and rare mixes of counts
// can be tried. Each case changes the few fields that decide which sentence is chosen.
TEST(ToolCopy, OutcomeSentences)
{
    struct Case {
        const char *what;
        CopyReport r;
        const char *en, *fr, *es;
    };
    // Seconds are cut, not rounded: 75.9 becomes 75, which is written as 1 min 15 s.
    CopyReport verified = report(1, 2048, 75.9);
    verified.verifyRequested = true;
    // The stop takes precedence: although verification was asked for, the sentence speaks of
    // neither the check nor the bytes and the time.
    CopyReport stopped = report(3, 100, 1);
    stopped.cancelled = true;
    stopped.verifyRequested = true;
    // The word "identical" needs skippedIdentical to equal skipped. Here it is 4 of 4.
    CopyReport allThere = report(0, 0, 1);
    allThere.skipped = 4;
    allThere.skippedIdentical = 4;
    // With 3 of 4 compared as identical, the sentence still says that nothing was copied but drops
    // the claim about the content.
    CopyReport notCompared = allThere;
    notCompared.skippedIdentical = 3;
    // With no file copied or skipped, created folders get their own sentence. One folder and
    // several folders have separate wordings, unlike the file count, which keeps its plural for 1.
    CopyReport oneFolder = report(0, 0, 1);
    oneFolder.folders = 1;
    CopyReport folders = report(0, 0, 1);
    folders.folders = 3;
    // Several rules meet here: 59.5 s is cut to 59, only the first three of the four mismatches
    // are named before the "…", three failures are all named, and the mismatches keep the "read
    // back and is identical" sentence away.
    CopyReport four = report(2, 10, 59.5);
    four.verifyRequested = true;
    four.skipped = 1;
    four.mismatches = {"a", "b", "c", "d"};
    four.failures = {"x: gone", "y: gone", "z: gone"};
    // Nothing was copied, yet a failure must not read as "There was no file to copy". The sentence
    // starts with 0 files and then names the failure.
    CopyReport failedOnly = report(0, 0, 1);
    failedOnly.verifyRequested = true;
    failedOnly.failures = {"x: gone"};
    const Case cases[] = {
        {"one file, verified, plural kept", verified, "Copied 1 files ({B}) in 1 min 15 s. Every file was read back and is identical (SHA-256).",
         "1 fichiers copiés ({B}) en 1 min 15 s. Chaque fichier a été relu et est identique (SHA-256).",
         "Se copiaron 1 archivos ({B}) en 1 min 15 s. Cada archivo se volvió a leer y es idéntico (SHA-256)."},
        {"stopped", stopped, "Stopped. 3 files were copied; the one in progress was removed.",
         "Arrêtée. 3 fichiers ont été copiés ; celui en cours a été supprimé.",
         "Detenida. Se copiaron 3 archivos; el que estaba en curso se eliminó."},
        {"all there and compared", allThere,
         "Nothing to copy: all 4 files were already there, identical. Nothing was changed.",
         "Rien à copier : les 4 fichiers étaient déjà présents, identiques. Rien n’a été modifié.",
         "Nada que copiar: los 4 archivos ya estaban allí, idénticos. No se modificó nada."},
        {"all there, not all compared", notCompared,
         "Nothing to copy: all 4 files were already there. Nothing was changed.",
         "Rien à copier : les 4 fichiers étaient déjà présents. Rien n’a été modifié.",
         "Nada que copiar: los 4 archivos ya estaban allí. No se modificó nada."},
        {"nothing", report(0, 0, 1), "There was no file to copy.", "Il n’y avait aucun fichier à copier.",
         "No había ningún archivo que copiar."},
        {"one empty folder", oneFolder, "There was no file to copy; 1 empty folder was created.",
         "Il n’y avait aucun fichier à copier ; 1 dossier vide a été créé.",
         "No había ningún archivo que copiar; se creó 1 carpeta vacía."},
        {"empty folders", folders, "There was no file to copy; 3 empty folders were created.",
         "Il n’y avait aucun fichier à copier ; 3 dossiers vides ont été créés.",
         "No había ningún archivo que copiar; se crearon 3 carpetas vacías."},
        {"four mismatches, three failures", four,
         "Copied 2 files ({B}) in 59 s. 1 already there, skipped. 4 DIFFER from the original: a, b, c… 3 not "
         "copied: x: gone; y: gone; z: gone",
         "2 fichiers copiés ({B}) en 59 s. 1 déjà présents, ignorés. 4 DIFFÈRENT de l’original : a, b, c… 3 non "
         "copiés : x: gone; y: gone; z: gone",
         "Se copiaron 2 archivos ({B}) en 59 s. 1 ya existían, omitidos. 4 DIFIEREN del original: a, b, c… 3 no "
         "copiados: x: gone; y: gone; z: gone"},
        {"only a failure", failedOnly, "Copied 0 files ({B}) in 1 s. 1 not copied: x: gone",
         "0 fichiers copiés ({B}) en 1 s. 1 non copiés : x: gone",
         "Se copiaron 0 archivos ({B}) en 1 s. 1 no copiados: x: gone"},
    };
    for (const Case &c : cases) {
        // Indexed by the language constant itself, so the order English, French, Spanish must
        // match the values of those constants.
        const char *expected[] = {c.en, c.fr, c.es};
        for (int l : {kLanguageEnglish, kLanguageFrench, kLanguageSpanish}) {
            // Set before both texts are made, because the expected byte count and the real
            // sentence must be written in the same language.
            Language lang(l);
            EXPECT_EQ(withBytes(expected[l], c.r.bytes), CopyRuns::copyOutcomeText(c.r).toStdString())
                << c.what << " / " << l;
        }
    }
    // 59.99 stays 59 s because the fraction is cut before the minutes are split off, so "60 s"
    // does not appear.
    EXPECT_EQ("59 s", CopyRuns::copyDurationText(59.99).toStdString());
    EXPECT_EQ("1 min 15 s", CopyRuns::copyDurationText(75).toStdString());
}

/* A file's name goes into its sentence as it is: a "%2" or "%1" in it is
 * not a place for the next value. */
TEST(ToolCopy, OutcomeKeepsPercentSignsOfNames)
{
    // With chained QString::arg calls, a "%1" or "%2" brought in by one value would be filled by
    // the next one. The names here would then come out changed, so the values have to go in
    // without being scanned again.
    CopyReport r = report(1, 10, 1);
    r.mismatches = {"50%2 off.txt", "%1"};
    r.failures = {"a%1b: gone"};
    for (int l : {kLanguageEnglish, kLanguageFrench}) {
        Language lang(l);
        const QString text = CopyRuns::copyOutcomeText(r);
        // The space after the last name is part of the check: two names are below the limit of
        // three, so no "…" may follow them.
        EXPECT_TRUE(text.contains(l == kLanguageEnglish ? QStringLiteral("2 DIFFER from the original: 50%2 off.txt, %1 ")
                                                        : QStringLiteral("2 DIFFÈRENT de l’original : 50%2 off.txt, %1 ")))
            << text.toStdString();
        // The failures close the sentence, so nothing may come after the reason.
        EXPECT_TRUE(text.endsWith(l == kLanguageEnglish ? QStringLiteral(" 1 not copied: a%1b: gone")
                                                        : QStringLiteral(" 1 non copiés : a%1b: gone")))
            << text.toStdString();
    }
}

TEST(ToolCopy, ProgressFraction)
{
    struct Case {
        int64_t done, total;
        int filesDone, filesTotal;
        std::optional<double> fraction;
    };
    // When both totals are known, the result is the mean of the byte share and the file share:
    // 30/100 and 1/2 give 0.4. A total of zero leaves its share out, and two zeros give no
    // fraction. The cap comes after the mean: 50/100 and 3/2 give 2.0 / 2 = 1.0, where capping the
    // files first would give 0.75.
    const Case cases[] = {
        {0, 0, 0, 0, std::nullopt}, {30, 100, 1, 2, 0.4},  {30, 100, 0, 0, 0.3},
        {0, 0, 1, 4, 0.25},         {300, 100, 5, 2, 1.0}, {50, 100, 3, 2, 1.0},
    };
    for (const Case &c : cases) {
        CopyProgress p;
        p.done = c.done;
        p.total = c.total;
        p.filesDone = c.filesDone;
        p.filesTotal = c.filesTotal;
        std::optional<double> f = CopyRuns::copyProgressFraction(p);
        // An assertion that ends the test, because the comparison below reads both optionals after
        // testing only one of them.
        ASSERT_EQ(c.fraction.has_value(), f.has_value()) << c.done << "/" << c.total;
        if (f) {
            EXPECT_NEAR(*c.fraction, *f, 1e-9) << c.done << "/" << c.total;
        }
    }
}

TEST(ToolCopy, ProgressReachesStageProgressAndDetail)
{
    // Drives the run state by hand with beginRun and resetRun and hands in progress directly, so
    // no copy thread takes part and the values can be checked right after each call.
    Rig rig;
    CopyRuns &c = *rig.center->copyRuns();
    CopyProgress p;
    p.phase = CopyProgress::Phase::copying;
    p.done = 30;
    p.total = 100;
    p.filesDone = 1;
    p.filesTotal = 2;
    p.current = "Photos/a.jpg";
    /* Not a copy run: ignored. */
    c.applyCopyProgress(p);
    EXPECT_EQ("", c.stage().toStdString());
    // Progress is taken only while the copy tool is the one running. Under another tool, a late
    // report must not overwrite that tool's stage.
    c.beginRun(ToolKind::wipe, QStringLiteral("x"));
    c.applyCopyProgress(p);
    EXPECT_EQ("x", c.stage().toStdString());
    c.resetRun();

    struct Case {
        CopyProgress::Phase phase;
        int filesDone;
        const char *en, *fr, *es;
        std::optional<double> progress;
    };
    // The number shown is the file being worked on, filesDone + 1, held at filesTotal: 1 done
    // gives "2 of 2", and 2 done still gives "2 of 2". While scanning, done is a number of files
    // found, not of bytes, and there is no fraction. With 2 of 2 files the fraction is (0.3 + 1) /
    // 2 = 0.65.
    const Case cases[] = {
        {CopyProgress::Phase::scanning, 0, "Looking at the files… 30 found", "Analyse des fichiers… 30 trouvés",
         "Analizando los archivos… 30 encontrados", std::nullopt},
        {CopyProgress::Phase::copying, 1, "Copying 2 of 2 · {30} of {100}", "Copie 2 sur 2 · {30} sur {100}",
         "Copiando 2 de 2 · {30} de {100}", 0.4},
        {CopyProgress::Phase::copying, 2, "Copying 2 of 2 · {30} of {100}", "Copie 2 sur 2 · {30} sur {100}",
         "Copiando 2 de 2 · {30} de {100}", 0.65},
        {CopyProgress::Phase::verifying, 0, "Verifying 1 of 2", "Vérification 1 sur 2", "Verificando 1 de 2", 0.15},
    };
    for (const Case &k : cases) {
        const char *expected[] = {k.en, k.fr, k.es};
        for (int l : {kLanguageEnglish, kLanguageFrench, kLanguageSpanish}) {
            Language lang(l);
            c.beginRun(ToolKind::copy, QStringLiteral("start"));
            // A value that no case expects. It shows that scanning really clears the progress, and
            // that the other phases replace it even with a lower one.
            c.setProgress(0.9);
            p.phase = k.phase;
            p.filesDone = k.filesDone;
            c.applyCopyProgress(p);
            std::string want = expected[l];
            // The marks become byte counts in the language now set. A text without a mark, as in
            // the scanning and verifying cases, is left as it is.
            for (auto [mark, n] : {std::pair<const char *, int64_t>{"{30}", 30}, {"{100}", 100}})
                if (size_t at = want.find(mark); at != std::string::npos)
                    want.replace(at, strlen(mark), byteCountText(n));
            EXPECT_EQ(want, c.stage().toStdString());
            ASSERT_EQ(k.progress.has_value(), c.progress().has_value()) << k.en;
            if (k.progress) {
                EXPECT_NEAR(*k.progress, *c.progress(), 1e-9) << k.en;
            }
            EXPECT_EQ("Photos/a.jpg", c.detail().toStdString());
            // Ends the run, so that the next round's beginRun starts from an idle state and
            // inherits no stage, progress or detail.
            c.resetRun();
        }
    }
    /* A stopped job freezes the stop's stage. */
    c.beginRun(ToolKind::copy, QStringLiteral("start"));
    // The run needs a job as its stop token for stop() to act on. p still holds the last case's
    // values, so without the freeze the stage would turn into "Verifying 1 of 2" and the detail
    // into the file's path.
    auto job = std::make_shared<CopyJob>();
    c.setStopToken(job);
    c.stop();
    c.applyCopyProgress(p);
    EXPECT_EQ("Stopping…", c.stage().toStdString());
    EXPECT_EQ("", c.detail().toStdString());
}

/* The form's map as a request: every field, an unknown policy as "update". */
TEST(ToolCopy, RequestFromTheForm)
{
    // The keys and the policy words are what the form sends. A path with a space is among the
    // sources to show that the list is taken over item by item.
    const QVariantMap full{{"sources", QStringList{"/a", "/b c"}}, {"destination", "/d"}, {"policy", "keepBoth"},
                           {"verify", true}, {"keepStructure", true}, {"move", true}};
    const CopyRequest r = CopyRequest::fromMap(full);
    EXPECT_EQ((QStringList{"/a", "/b c"}), r.sources);
    EXPECT_EQ("/d", r.destination);
    EXPECT_EQ(ExistingPolicy::keepBoth, r.policy);
    EXPECT_TRUE(r.verify && r.keepStructure && r.move);
    // The policy words are matched exactly, including case: "Replace" is as unknown as "overwrite"
    // or an empty text.
    for (const char *policy : {"", "Replace", "overwrite"}) {
        const CopyRequest other = CopyRequest::fromMap({{"sources", QStringList{"/a"}}, {"policy", policy}});
        EXPECT_EQ(ExistingPolicy::update, other.policy) << policy;
        // Flags missing from the map are off, so a short map can neither move files nor ask for
        // verification by accident.
        EXPECT_FALSE(other.verify || other.keepStructure || other.move) << policy;
    }
}

/* The pane's start: the request's policy and move reach the run. */
TEST(ToolCopy, StartRunsTheFormsRequest)
{
    // Goes through start() with a form map, where the rig's copy() hands a finished request to
    // copyAndVerify.
    Rig rig;
    put(rig.at("in/a.txt"), "new");
    // The third argument is the file's modification time in seconds since 1970, so this target is
    // far older than the source.
    put(rig.at("out/a.txt"), "old", 1000);
    rig.center->copyRuns()->start({{"sources", QStringList{rig.q("in/a.txt")}},
                                   {"destination", rig.q("out")},
                                   {"policy", "replace"},
                                   {"verify", true},
                                   {"move", true}});
    // start() returns while the run is still going, so the tool is already marked as running here,
    // and the event loop has to turn before the result can be read.
    EXPECT_EQ(std::optional<ToolKind>(ToolKind::copy), rig.center->running());
    ASSERT_TRUE(spinUntil([&] { return !rig.center->running(); }));
    EXPECT_TRUE(rig.ok()) << rig.outcome();
    EXPECT_EQ("new", get(rig.at("out/a.txt")));
    // The original goes only because move and verify both reached the run; a move without
    // verification keeps its sources.
    EXPECT_FALSE(there(rig.at("in/a.txt")));
}

TEST(ToolCopy, RefusedStartsChangeNothing)
{
    // Covers two reasons for a refusal: an empty list of sources, and another tool that is already
    // running.
    Rig rig;
    put(rig.at("a.txt"), "a");
    makeDirs(rig.at("out"));
    QSignalSpy running(rig.center.get(), &ToolCenter::runningChanged);
    QSignalSpy outcome(rig.center.get(), &ToolCenter::outcomeChanged);
    rig.copy({}, "out", ExistingPolicy::skip);
    rig.center->beginTool(ToolKind::speed, QStringLiteral("busy"));
    // Drops the signal of beginTool, so the count below belongs to the refused copy alone. The
    // outcome spy is not cleared and covers both refusals.
    running.clear();
    rig.copy({rig.q("a.txt")}, "out", ExistingPolicy::skip);
    EXPECT_EQ(0, running.count());
    EXPECT_EQ(0, outcome.count());
    EXPECT_FALSE(there(rig.at("out/a.txt")));
    // A refused start is silent as well: a notice belongs to a run that took place.
    EXPECT_TRUE(rig.notices.notices.isEmpty());
}

TEST(ToolCopy, RunsCopyMoveAndSkip)
{
    /* Each case runs a real copy of a small tree and checks the sentence,
     * the outcome's kind, the notice and what is left at both ends. */
    struct Case {
        const char *what;
        // sameContent matters only with targetsThere, and dsStore adds a file to the source folder
        // that the copy leaves out. sourcesLeft tells whether in/one.txt is still there
        // afterwards.
        ExistingPolicy policy;
        bool verify, move, targetsThere, sameContent, dsStore;
        const char *sentence;
        bool ok;
        bool sourcesLeft;
    };
    // Originals are removed only when the files were copied and verified in this run. So a move
    // without verify keeps them, and so does a move where everything was skipped, even if the
    // targets compared as identical. Kept originals do not make the outcome a failure.
    const Case cases[] = {
        {"copy", ExistingPolicy::skip, true, false, false, true, false,
         "Copied 3 files ({B}) in {T}. Every file was read back and is identical (SHA-256).", true, true},
        {"move", ExistingPolicy::skip, true, true, false, true, false,
         "Copied 3 files ({B}) in {T}. Every file was read back and is identical (SHA-256). The originals were "
         "removed.",
         true, false},
        {"move without verify keeps them", ExistingPolicy::skip, false, true, false, true, false,
         "Copied 3 files ({B}) in {T}. The originals were kept, because not every file was copied and verified.",
         true, true},
        {"all there, compared", ExistingPolicy::skip, true, true, true, true, false,
         "Nothing to copy: all 3 files were already there, identical. Nothing was changed. The originals were kept, "
         "because not every file was copied and verified.",
         true, true},
        {"all there, one differs", ExistingPolicy::skip, true, false, true, false, false,
         "Nothing to copy: all 3 files were already there. Nothing was changed.", true, true},
        {"all there, not compared", ExistingPolicy::skip, false, false, true, true, false,
         "Nothing to copy: all 3 files were already there. Nothing was changed.", true, true},
        {"a file the run does not copy stays", ExistingPolicy::skip, true, true, false, true, true,
         "Copied 3 files ({B}) in {T}. Every file was read back and is identical (SHA-256). 1 originals could "
         "not be removed.",
         true, false},
    };
    for (const Case &c : cases) {
        Rig rig;
        // The three files hold 4 bytes each, which gives the 12 bytes expected in the sentence
        // below. The .DS_Store file is counted neither in the 3 files nor in the bytes.
        put(rig.at("in/one.txt"), "one!");
        put(rig.at("in/two.txt"), "two!");
        put(rig.at("in/Folder/three.txt"), "3333");
        if (c.dsStore)
            put(rig.at("in/Folder/.DS_Store"), "finder");
        makeDirs(rig.at("out"));
        if (c.targetsThere) {
            put(rig.at("out/one.txt"), "one!");
            // The other content has the same length, so the size alone cannot show the difference;
            // the files must be compared for the word "identical" to be dropped.
            put(rig.at("out/two.txt"), c.sameContent ? "two!" : "TWO!");
            put(rig.at("out/Folder/three.txt"), "3333");
        }
        rig.copy({rig.q("in/one.txt"), rig.q("in/two.txt"), rig.q("in/Folder")}, "out", c.policy, c.verify, c.move);
        EXPECT_EQ(withBytes(c.sentence, 12), rig.outcome()) << c.what;
        EXPECT_EQ(c.ok, rig.ok()) << c.what;
        // Exactly one notice per run, also when nothing had to be copied. The test ends here
        // otherwise, since the next lines read the first entry.
        ASSERT_EQ(1, rig.notices.notices.size()) << c.what;
        EXPECT_EQ("Copy finished", rig.notices.notices[0].title.toStdString()) << c.what;
        EXPECT_EQ(rig.center->outcome()->text, rig.notices.notices[0].body) << c.what;
        EXPECT_EQ(c.sourcesLeft, there(rig.at("in/one.txt"))) << c.what;
        // After a move the folder is gone, unless it still holds the file that was not copied.
        // Removing it whole would lose that file.
        EXPECT_EQ(c.sourcesLeft || c.dsStore, there(rig.at("in/Folder"))) << c.what;
        if (c.dsStore) { /* the item with an uncopied file stays, with that file only */
            EXPECT_TRUE(there(rig.at("in/Folder/.DS_Store")) && !there(rig.at("in/Folder/three.txt"))) << c.what;
        }
        EXPECT_EQ("3333", get(rig.at("out/Folder/three.txt"))) << c.what;
        EXPECT_EQ(0, temporariesBelow(rig.at("out"))) << c.what;
        // After the run the center must be idle again, with no job and no stage left, or the next
        // tool would be refused or show old text.
        EXPECT_FALSE(rig.center->running()) << c.what;
        EXPECT_FALSE(rig.center->copyJob()) << c.what;
        EXPECT_EQ("", rig.center->stage().toStdString()) << c.what;
    }
}

namespace {

/* The write hook's script: fail the write of a given size, or pause at the
 * first write of a large piece until the main thread stopped the run. */
std::atomic<int> g_failErrno{0};
// Atomic because the hook reads these on the copying thread while the test changes them on the
// main thread.
std::atomic<bool> g_pauseAtBigWrite{false};
// Set by the hook when it starts to wait, and read by the test to know that the large file is now
// half written.
std::atomic<bool> g_paused{false};
// Set by the main thread after the stop; until then the copying thread stays in its loop.
std::atomic<bool> g_release{false};

// Has the signature of write(), so it can take the place of the real call in the copy and sync
// runs. Whatever the script does not pick goes on to the real write.
ssize_t scriptedWrite(int fd, const void *buf, size_t count)
{
    // Picks the file by the size of the write: only the 7-byte test files match, so a 4-byte
    // neighbour in the same run is still written. It fails as write() does, with -1 and the reason
    // in errno.
    if (g_failErrno && count == 7) {
        errno = g_failErrno;
        return -1;
    }
    // exchange returns the old value, so only the first large write waits and later pieces pass.
    // g_paused must be false again before another test uses the pause.
    if (g_pauseAtBigWrite && count > 1000000 && !g_paused.exchange(true)) {
        while (!g_release)
            usleep(1000);
    }
    return ::write(fd, buf, count);
}

} // namespace

TEST(ToolCopy, InjectedWriteFailureAndStopLeaveOldFiles)
{
    {
        /* A write failure replacing an old file: the old file stays, the
         * run fails and names it, no temporary is left. */
        Rig rig;
        // Seven bytes, to match the size the hook fails on; ok.txt has four and gets through.
        put(rig.at("in/seven.b"), "7777777");
        put(rig.at("in/ok.txt"), "fine");
        put(rig.at("out/seven.b"), "old", 1000);
        g_failErrno = ENOSPC;
        rig.center->copyRuns()->writeFile = scriptedWrite;
        rig.copy({rig.q("in/seven.b"), rig.q("in/ok.txt")}, "out", ExistingPolicy::replace, true, true);
        // The script is global, so it is switched off as soon as the run ends; otherwise a 7-byte
        // write elsewhere would fail too.
        g_failErrno = 0;
        // Only ok.txt counts, hence 1 file and 4 bytes. The reason after the file name is the
        // system's text for ENOSPC.
        EXPECT_EQ(withBytes("Copied 1 files ({B}) in {T}. Every file was read back and is identical (SHA-256). 1 "
                            "not copied: seven.b: No space left on device The originals were kept, because not every "
                            "file was copied and verified.",
                            4),
                  rig.outcome());
        EXPECT_FALSE(rig.ok());
        EXPECT_EQ("old", get(rig.at("out/seven.b")));
        // This file was copied and verified, but its original stays because the other one failed:
        // a move removes originals for the whole run or not at all.
        EXPECT_TRUE(there(rig.at("in/ok.txt")));
        EXPECT_EQ(0, temporariesBelow(rig.at("out")));
    }
    {
        /* A stop in the middle of a large file that replaces an old one:
         * the stage keeps the stop's words until the end, the old file
         * stays, the sources stay, and the notice says it stopped. */
        Rig rig;
        put(rig.at("in/a.txt"), "first");
        // 9 << 20 is 9437184 bytes, enough for writes above the hook's limit of 1000000. The small
        // files around it show what happens before and after the stop.
        put(rig.at("in/big.bin"), std::string(9 << 20, 'b'));
        put(rig.at("in/z.txt"), "last");
        put(rig.at("out/big.bin"), "old", 1000);
        // Both flags are cleared before the pause is armed, or a value left from an earlier use
        // would let the write pass without waiting.
        g_paused = false;
        g_release = false;
        g_pauseAtBigWrite = true;
        rig.center->copyRuns()->writeFile = scriptedWrite;
        QStringList stages;
        // Collects the stage at each change, because the order of the texts can no longer be seen
        // once the run is over.
        QObject::connect(rig.center.get(), &ToolCenter::stageChanged,
                         [&] { stages << rig.center->stage(); });
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            // Runs on the main thread while await turns the event loop. The stop comes before the
            // release: the other way round, the copy could go on for a while before it saw the
            // stop. The test on g_release keeps this to a single stop.
            if (g_paused && !g_release) {
                rig.center->stopJob();
                g_release = true;
            }
        });
        poll.start(2);
        rig.copy({rig.q("in/a.txt"), rig.q("in/big.bin"), rig.q("in/z.txt")}, "out", ExistingPolicy::replace, true,
                 true);
        g_pauseAtBigWrite = false;
        // If the write never paused, no stop was sent and the checks below would describe an
        // ordinary finished run.
        ASSERT_TRUE(g_release);
        EXPECT_EQ("Stopped. 1 files were copied; the one in progress was removed. The originals were kept, because "
                  "not every file was copied and verified.",
                  rig.outcome());
        EXPECT_FALSE(rig.ok());
        ASSERT_EQ(1, rig.notices.notices.size());
        EXPECT_EQ("Copy stopped", rig.notices.notices[0].title.toStdString());
        // After "Stopping…" only the final clearing of the stage may follow. A late progress
        // report that got through would show up as an additional entry in the list.
        const qsizetype stop = stages.indexOf(QStringLiteral("Stopping…"));
        ASSERT_GE(stop, 0) << stages.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(QStringList{QString()}, stages.mid(stop + 1)) << stages.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ("old", get(rig.at("out/big.bin")));
        // The file finished before the stop stays in the destination: a stop removes only the one
        // in progress and does not undo the run.
        EXPECT_EQ("first", get(rig.at("out/a.txt")));
        EXPECT_FALSE(there(rig.at("out/z.txt")));
        // Even a.txt, which was copied completely, keeps its original after a stop.
        EXPECT_TRUE(there(rig.at("in/a.txt")) && there(rig.at("in/big.bin")));
        EXPECT_EQ(0, temporariesBelow(rig.at("out")));
    }
}

/* ---- presets ---------------------------------------------------------------------------- */

namespace {

// The base is built first, so the center already exists when the store is handed to its preset
// runs. The store keeps the presets in the rig's settings held in memory.
struct PresetRig : Rig {
    PresetStore store{defaults};
    PresetRig() { presets()->setPresetStore(&store); }
    PresetRuns *presets() const { return center->presetRuns(); }
    // Takes names below the temporary folder, which need not exist yet; several tests rely on that
    // to play a missing drive. It returns a copy, so a change such as onPlug or daily takes effect
    // only after set().
    CopyPreset add(const char *name, const std::string &src, const std::string &dest, const char *policy = "skip")
    {
        CopyPreset p = CopyPreset::make(QString::fromUtf8(name), {bookmarkForPath(q(src))}, bookmarkForPath(q(dest)),
                                        QString::fromUtf8(policy), true, false);
        EXPECT_TRUE(store.add(p));
        return p;
    }
    void set(const CopyPreset &p) { ASSERT_TRUE(store.update(p)); }
    // The index follows the order in which the test added its presets.
    const CopyPreset &stored(int i) const { return store.presets()[i]; }
    // One look of the scheduler, waited for together with the run it starts, so files, stamps and
    // notes can be checked right after it.
    void check() { await(presets()->checkSchedule()); }
};

} // namespace

TEST(ToolCopyPresets, ScheduleRunsPluggedAndDailyPresetsAndNotes)
{
    PresetRig rig;
    put(rig.at("src/a.txt"), "a");
    // The destination does not exist yet, which stands for a drive that is not plugged in. Making
    // the folder later is the plugging in.
    CopyPreset plug = rig.add("Plug", "src", "drive/backup");
    plug.onPlug = true;
    rig.set(plug);
    QSignalSpy notes(rig.presets(), &PresetRuns::autoRunNoteChanged);

    /* The first check only records; the drive is not there. */
    rig.check();
    EXPECT_EQ(QSet<QUuid>(), rig.presets()->reachablePresets());
    /* Plugged in while another tool runs: nothing looked at. */
    makeDirs(rig.at("drive/backup"));
    rig.center->beginTool(ToolKind::speed, QStringLiteral("busy"));
    rig.check();
    // The set must stay as it was during the other tool's run. If this check had recorded the
    // drive, the next one would see no change and the preset would never start.
    EXPECT_EQ(QSet<QUuid>(), rig.presets()->reachablePresets());
    rig.center->resetTool();
    /* After the tool: it runs, is stamped, and the note says so. */
    rig.check();
    // A source folder is copied as a folder, so its files are found under "src" inside the
    // destination.
    EXPECT_EQ("a", get(rig.at("drive/backup/src/a.txt")));
    ASSERT_TRUE(rig.stored(0).lastRun);
    EXPECT_EQ(rig.clock.now(), *rig.stored(0).lastRun);
    ASSERT_EQ(1, notes.count());
    PresetRuns::AutoRunNote note = *rig.presets()->autoRunNote();
    EXPECT_EQ("Plug", note.name.toStdString());
    EXPECT_TRUE(note.ok);
    // Only notes about drives carry a title; a note about a run has the preset's name instead.
    EXPECT_FALSE(note.title);
    EXPECT_EQ(rig.center->outcome()->text, note.text);
    /* Still plugged in: nothing more. */
    rig.check();
    // Plugging in counts as the change from missing to reachable, so a drive that simply stays
    // does not start the preset again.
    EXPECT_EQ(1, notes.count());

    /* Daily: due once per calendar day; a run with the drive gone fails,
     * is not stamped, and is tried again. */
    CopyPreset daily = rig.add("Daily", "src", "other");
    daily.daily = true;
    rig.set(daily);
    makeDirs(rig.at("other"));
    rig.check(); /* it has just become a candidate: daily, never ran */
    EXPECT_EQ(2, notes.count());
    EXPECT_EQ("Daily", rig.presets()->autoRunNote()->name.toStdString());
    const QDateTime stamped = *rig.stored(1).lastRun;
    rig.clock.advance(std::chrono::hours(1));
    rig.check();
    EXPECT_EQ(2, notes.count());
    // Only 12 hours and 5 minutes after the stamp, but a new date. The calendar day decides, not a
    // span of 24 hours.
    rig.clock.set(QDateTime(QDate(2026, 3, 3), QTime(0, 5)));
    ::rename(rig.at("src").c_str(), rig.at("src-away").c_str());
    rig.check();
    ASSERT_EQ(3, notes.count());
    EXPECT_FALSE(rig.presets()->autoRunNote()->ok);
    EXPECT_EQ("The folders of “Daily” cannot be found. Is the drive plugged in?",
              rig.presets()->autoRunNote()->text.toStdString());
    // Without a new stamp the preset is still due, so the check that follows tries again and
    // publishes another note.
    EXPECT_EQ(stamped, *rig.stored(1).lastRun);
    rig.check();
    EXPECT_EQ(4, notes.count());
    EXPECT_NE(rig.presets()->autoRunNote()->id, QUuid());
}

TEST(ToolCopyPresets, RunPresetResolvesPolicyAndStamps)
{
    PresetRig rig;
    /* An unknown policy text runs as update: the newer source goes over,
     * the older one does not. */
    put(rig.at("src/newer.txt"), "new", 1800000000);
    // Under update the modification times decide: 1800000000 is later than the target's 1700000000
    // and replaces it, while 1600000000 is earlier and leaves the target alone.
    put(rig.at("src/older.txt"), "old", 1600000000);
    put(rig.at("dest/src/newer.txt"), "was", 1700000000);
    put(rig.at("dest/src/older.txt"), "own", 1700000000); /* same size */
    CopyPreset p = rig.add("P", "src", "dest", "mirror");
    await(rig.presets()->runPreset(p));
    EXPECT_EQ("new", get(rig.at("dest/src/newer.txt")));
    EXPECT_EQ("own", get(rig.at("dest/src/older.txt")));
    EXPECT_TRUE(rig.ok()) << rig.outcome();
    EXPECT_TRUE(rig.stored(0).lastRun);
    EXPECT_FALSE(rig.presets()->autoRunNote()); /* a run on request publishes no note */

    /* A missing source or destination: the failure in three languages,
     * no tool started, no stamp. */
    CopyPreset gone = rig.add("Gone", "nowhere", "dest");
    // Indexed by the language constant, in the order English, French, Spanish.
    const char *expected[] = {"The folders of “Gone” cannot be found. Is the drive plugged in?",
                              "Les dossiers de « Gone » sont introuvables. Le disque est-il branché?",
                              "No se encuentran las carpetas de “Gone”. ¿Está conectado el disco?"};
    for (int l : {kLanguageEnglish, kLanguageFrench, kLanguageSpanish}) {
        Language lang(l);
        // A new spy for each language, so the zero below shows that this very call set an outcome
        // without starting a tool.
        QSignalSpy running(rig.center.get(), &ToolCenter::runningChanged);
        await(rig.presets()->runPreset(gone));
        EXPECT_EQ(expected[l], rig.outcome());
        EXPECT_EQ(0, running.count());
    }
    // Folders that cannot be found mean that no run took place, so nothing is stamped, in contrast
    // to the run below that starts and then fails.
    EXPECT_FALSE(rig.stored(1).lastRun);
    /* A run that failed is stamped all the same. */
    put(rig.at("bad/seven.b"), "7777777");
    CopyPreset bad = rig.add("Bad", "bad", "dest");
    g_failErrno = EIO;
    rig.center->copyRuns()->writeFile = scriptedWrite;
    await(rig.presets()->runPreset(bad));
    g_failErrno = 0;
    // With no hook set, the copy runs use their normal write again.
    rig.center->copyRuns()->writeFile = nullptr;
    EXPECT_FALSE(rig.ok()) << rig.outcome();
    ASSERT_TRUE(rig.stored(2).lastRun);
    EXPECT_EQ(rig.clock.now(), *rig.stored(2).lastRun);
    /* The same missing folders again, after that run's outcome: shown again. */
    await(rig.presets()->runPreset(gone));
    EXPECT_EQ(expected[kLanguageEnglish], rig.outcome());
    /* A preset removed while it ran is not stamped, nor brought back. */
    CopyPreset removed = rig.add("Removed", "src", "dest", "skip");
    // runPreset gets the copy made by add(), so it can still run after the preset has left the
    // store. The stamp must look the preset up again and do nothing when it is not found.
    rig.store.remove(removed.id);
    await(rig.presets()->runPreset(removed));
    // The three still stored are P, Gone and Bad; a fourth would mean that stamping wrote the
    // removed one back.
    EXPECT_EQ(3, rig.store.presets().size());
}

/* A daily preset whose run fails, or whose sync plan needs a look, runs
 * once that day: checks every few seconds (a drive-list refresh each) do
 * not start it again; the next day it runs again. */
TEST(ToolCopyPresets, AFailedDailyRunWaitsForTheNextDay)
{
    PresetRig rig;
    // Presets marked as sync are run by this object and not by the copy runs; the center is told
    // of it below.
    SyncRuns sync{systemClock()};
    sync.notices = &rig.notices;
    rig.center->setSyncRuns(&sync);
    rig.clock.set(QDateTime(QDate(2026, 3, 2), QTime(9, 0)));
    put(rig.at("bad/seven.b"), "7777777");
    makeDirs(rig.at("dest"));
    CopyPreset copy = rig.add("Copy", "bad", "dest");
    copy.daily = true;
    rig.set(copy);
    /* A sync pair whose side B was emptied: every known file would go to
     * the sync trash on A, so the plan carries a caution. */
    for (int i = 0; i < 6; i++)
        put(rig.at("A/f" + std::to_string(i) + ".txt"), "x");
    makeDirs(rig.at("B"));
    CopyPreset pair = CopyPreset::make(QStringLiteral("Pair"), {bookmarkForPath(rig.q("A"))},
                                       bookmarkForPath(rig.q("B")), QStringLiteral("update"), true, false);
    // The flag decides which runs take the preset. Both kinds share the same store and the same
    // schedule.
    pair.sync = true;
    pair.daily = true;
    ASSERT_TRUE(rig.store.add(pair));
    // The saved state lists the six files as known from an earlier run. Without it, the empty side
    // B would just look like a first run with six files to copy; with it, they read as deleted on
    // B.
    std::string state;
    for (int i = 0; i < 6; i++)
        state += (i ? "\n" : "") + syncStateLine("f" + std::to_string(i) + ".txt", false, 1, 1700000000, 1,
                                                  1700000000);
    // The state is stored under the preset's id, so it must be written for this very preset, and
    // before the first check looks at the pair.
    ASSERT_TRUE(writeSyncState(uuidText(pair.id).toStdString(), state));

    QSignalSpy notes(rig.presets(), &PresetRuns::autoRunNoteChanged);
    g_failErrno = EIO;
    rig.center->copyRuns()->writeFile = scriptedWrite;
    sync.writeFile = scriptedWrite;
    // One check starts at most one of the due presets, so two due presets need two further checks,
    // in the order of the store.
    rig.check(); /* records what is reachable */
    rig.check(); /* the copy preset runs and fails */
    ASSERT_EQ(1, notes.count());
    EXPECT_EQ("Copy", rig.presets()->autoRunNote()->name.toStdString());
    EXPECT_FALSE(rig.presets()->autoRunNote()->ok);
    rig.check(); /* the sync preset is refused for its caution */
    ASSERT_EQ(2, notes.count());
    EXPECT_EQ("Pair", rig.presets()->autoRunNote()->name.toStdString());
    EXPECT_FALSE(rig.presets()->autoRunNote()->ok);
    EXPECT_TRUE(rig.presets()->autoRunNote()->text.contains(QStringLiteral("was not synchronised by itself")))
        << rig.presets()->autoRunNote()->text.toStdString();
    // Both are stamped although neither succeeded, which is what holds them back until tomorrow.
    // An empty stamp becomes an invalid time here and fails the comparison instead of being read.
    EXPECT_EQ(rig.clock.now(), rig.stored(0).lastRun.value_or(QDateTime()));
    EXPECT_EQ(rig.clock.now(), rig.stored(1).lastRun.value_or(QDateTime()));
    // 20 steps of 3 s make one minute, so the clock stays on the same date, at 9:01.
    for (int i = 0; i < 20; i++) {
        rig.clock.advance(std::chrono::seconds(3));
        rig.check();
    }
    EXPECT_EQ(2, notes.count()) << "a failed run started again the same day";
    g_failErrno = 0;
    rig.center->copyRuns()->writeFile = nullptr;
    sync.writeFile = nullptr;
    /* The next day the copy runs again, and now succeeds. */
    rig.clock.set(QDateTime(QDate(2026, 3, 3), QTime(8, 0)));
    // It is 8:00, only 23 hours after the stamp, yet the new date makes the preset due. The copy
    // comes first in the store, so this one check runs it and leaves the pair for a later one.
    rig.check();
    ASSERT_EQ(3, notes.count());
    EXPECT_EQ("Copy", rig.presets()->autoRunNote()->name.toStdString());
    EXPECT_TRUE(rig.presets()->autoRunNote()->ok) << rig.presets()->autoRunNote()->text.toStdString();
    EXPECT_EQ("7777777", get(rig.at("dest/bad/seven.b")));
}

TEST(ToolCopyPresets, SyncPresetRunsThroughTheSyncRuns)
{
    PresetRig rig;
    SyncRuns sync{systemClock()};
    sync.notices = &rig.notices;
    rig.center->setSyncRuns(&sync);
    put(rig.at("A/x.txt"), "x");
    makeDirs(rig.at("B"));
    // The first source does not exist. It must be passed over and not make the preset fail.
    CopyPreset p = CopyPreset::make(QStringLiteral("Pair"), {bookmarkForPath(rig.q("gone")), bookmarkForPath(rig.q("A"))},
                                    bookmarkForPath(rig.q("B")), QStringLiteral("update"), true, false);
    p.sync = true;
    p.daily = true;
    ASSERT_TRUE(rig.store.add(p));
    // In a new rig the first check only records what is reachable, so the second is the one that
    // runs the pair.
    rig.check();
    rig.check();
    /* The first source that resolves is folder A. */
    EXPECT_EQ("x", get(rig.at("B/x.txt")));
    ASSERT_TRUE(rig.presets()->autoRunNote());
    EXPECT_TRUE(rig.presets()->autoRunNote()->ok);
    // The note takes its text from the sync runs, because the center's own outcome belongs to its
    // tools.
    EXPECT_EQ(sync.outcome(), rig.presets()->autoRunNote()->text);
    EXPECT_TRUE(rig.stored(0).lastRun);
}

TEST(ToolCopyPresets, DisksChangedChecksTwiceAndDriveNotes)
{
    PresetRig rig;
    put(rig.at("src/a.txt"), "a");
    CopyPreset plug = rig.add("Plug", "src", "drive");
    plug.onPlug = true;
    rig.set(plug);
    /* The second look waits on a timer of the preset runs; the test fires
     * it at once instead of waiting 3 s. */
    auto pending = [&] {
        // Finds the timer by its traits: active, single shot and 3000 ms. Changing that delay in
        // the preset runs means changing it here as well.
        QList<QTimer *> timers;
        for (QTimer *t : rig.presets()->findChildren<QTimer *>())
            if (t->isActive() && t->isSingleShot() && t->interval() == 3000)
                timers << t;
        return timers;
    };
    rig.presets()->disksChangedTask();
    /* The first look recorded the drive as missing. */
    EXPECT_EQ(QSet<QUuid>(), rig.presets()->reachablePresets());
    // Must hold before the first entry is used below; it also shows that one change of disks
    // queues one second look.
    ASSERT_EQ(1, pending().size());
    /* Plugged in during the 3 s: the second look starts the preset. */
    makeDirs(rig.at("drive"));
    // Restarts the same timer with no delay, so its normal handler runs on the next turn of the
    // event loop.
    pending()[0]->start(0);
    // Nothing is returned that could be awaited for a look started by the timer, so the test turns
    // the event loop until the note appears.
    ASSERT_TRUE(spinUntil([&] { return rig.presets()->autoRunNote().has_value(); }));
    EXPECT_EQ("a", get(rig.at("drive/src/a.txt")));
    EXPECT_TRUE(pending().isEmpty());

    struct Case {
        const char *what;
        QVariantMap info;
        PresetRuns::AutoRunNote note;
    };
    // Values of the wrong kind are dropped, not converted: 3 does not become the name "3", and
    // "yes" does not count as true. Even an empty map still publishes a note, with empty texts and
    // ok false.
    const Case cases[] = {
        {"no user info", {}, {{}, "", "", false, std::nullopt}},
        {"wrong kinds", {{"name", 3}, {"text", true}, {"ok", "yes"}, {"title", 1.5}}, {{}, "", "", false, std::nullopt}},
        {"everything",
         {{"name", "Photos"}, {"text", "Ejected."}, {"ok", true}, {"title", "Drive"}},
         {{}, "Photos", "Ejected.", true, QStringLiteral("Drive")}},
    };
    QUuid last;
    for (const Case &c : cases) {
        rig.presets()->showDriveNote(c.info);
        PresetRuns::AutoRunNote n = *rig.presets()->autoRunNote();
        // Starts against a null id, so the first note must have a real one, and later each must
        // differ from the one before. That lets two notes with the same text be told apart.
        EXPECT_NE(last, n.id) << c.what;
        last = n.id;
        // Cleared in the local copy only, so that the comparison of whole notes leaves out the id,
        // which is new each time.
        n.id = QUuid();
        EXPECT_EQ(c.note, n) << c.what;
    }
}
