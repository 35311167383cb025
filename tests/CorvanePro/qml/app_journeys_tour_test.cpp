/*
 * The tour: what a user does first with the application. A volume plugged
 * while the window is up is mounted writable by corvanefs on its own; a
 * folder is copied onto it with verification from the tools window's copy
 * pane; the drive panel ejects it. The volume is then judged and the files
 * are read back with ntfscat.
 *
 * scripts/run shows it: CORVANE_TOUR_IMAGE names the volume's image to plug
 * (the journey makes its own without it; the image is written to), and
 * CORVANE_TOUR_SCREENSHOTS a folder that receives a picture of the window
 * at each step. Each step prints one line.
 */
#include "journeys.h"

#include "extension_probe.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QUrl>

#include <cstdio>
#include <map>
#include <random>

using namespace journeys;

namespace {

/* The folder the user copies: a few files of every size, one in a
 * subfolder; its files with their paths under the folder. */
std::map<std::string, QByteArray> holidayFolder(const std::string &root)
{
    std::map<std::string, QByteArray> files;
    std::mt19937 gen(7);
    auto noise = [&](size_t size) {
        QByteArray b(qsizetype(size), '\0');
        for (char &c : b)
            c = static_cast<char>(gen());
        return b;
    };
    files["beach.jpg"] = noise((2 << 20) + 4099);
    files["harbour.jpg"] = noise((1 << 20) + 77);
    files["day 2/market.jpg"] = noise(3 << 20);
    files["day 2/route.gpx"] = noise(64 * 1024 + 1);
    files["notes.txt"] = "Lunch by the lighthouse; the ferry leaves at 17:40.\n";
    files["empty.txt"] = QByteArray();
    for (const auto &[name, data] : files) {
        const QString path = QString::fromStdString(root + "/" + name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
            return {};
    }
    return files;
}

/* One line of what the tour did, and with CORVANE_TOUR_SCREENSHOTS the
 * window as it shows then (its animations given time to end). */
class Steps {
public:
    explicit Steps(QQuickWindow *&window) : window_(window), folder_(qEnvironmentVariable("CORVANE_TOUR_SCREENSHOTS")) {}
    void operator()(const QString &name, const std::string &line)
    {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        if (folder_.isEmpty() || !window_)
            return;
        /* the pointer out of the way, so that no tooltip covers the view */
        QTest::mouseMove(window_, QPoint(window_->width() - 2, window_->height() - 2));
        QTest::qWait(900);
        QDir().mkpath(folder_);
        const QString file = QStringLiteral("%1/tour-%2-%3.png").arg(folder_).arg(++count_, 2, 10, QLatin1Char('0')).arg(name);
        if (!window_->grabWindow().save(file))
            std::printf("(the picture %s could not be saved)\n", qPrintable(file));
    }

private:
    QQuickWindow *&window_;
    QString folder_;
    int count_ = 0;
};

} // namespace

TEST_F(Journeys, MountCopyEject)
{
    std::string image = qEnvironmentVariable("CORVANE_TOUR_IMAGE").toStdString();
    if (image.empty()) {
        MkntfsOptions o;
        o.size = 64ull << 20;
        o.label = "TOUR";
        image = tmp.file("tour.img");
        ASSERT_TRUE(make_ntfs_image(image, o)) << "mkntfs failed";
    }
    const std::string folder = tmp.file("home/Holiday");
    const std::map<std::string, QByteArray> files = holidayFolder(folder);
    ASSERT_FALSE(files.empty()) << "could not write the folder to copy";
    qint64 bytes = 0;
    for (const auto &f : files)
        bytes += f.second.size();
    Steps step(window);

    /* the set-up assistant done, the extension turned on in it: a volume
     * plugged while the window is up is mounted writable by corvanefs */
    lists = diskLists(tmp, "", "");
    ASSERT_TRUE(startApp());
    app->defaults().setValue(QLatin1String(kExtensionEnabledKey), true);
    app->model().checkExtension();
    ASSERT_TRUE(waitFor([&] { return app->model().extensionState() == ExtensionState::enabled; }, 30000))
        << "the extension is on";
    const QString bsd = plug(image);
    ASSERT_FALSE(bsd.isEmpty()) << "losetup failed";
    const QString card = QStringLiteral("card_") + bsd;
    ASSERT_TRUE(waitFor([&] { return find(card) != nullptr; }, 60000)) << "the plugged disk's card never showed";
    ASSERT_TRUE(waitFor([&] { return idle(bsd) && drive(bsd)->mounter == Mounter::corvane; }, 120000)) << described(bsd);
    ASSERT_FALSE(drive(bsd)->mountedReadOnly) << described(bsd);
    ASSERT_TRUE(drive(bsd)->info.mountPath);
    const QString mountPath = *drive(bsd)->info.mountPath;
    EXPECT_EQ(QStringLiteral("fuse.corvane"), drive(bsd)->info.mountType);
    EXPECT_TRUE(mountedInside(mountPath, tmp)) << mountPath.toStdString();
    step(QStringLiteral("mounted"), "mounted " + loop().device + " at " + mountPath.toStdString());

    /* the copy pane: the folder onto the volume, copied and verified; the
     * folders are handed over as the desktop's dialogs hand them */
    ASSERT_TRUE(openTool(QStringLiteral("copy"), QStringLiteral("copyPane")));
    QQuickItem *copy = pane(QStringLiteral("copyPane"));
    ASSERT_TRUE(copy);
    QMetaObject::invokeMethod(copy, "addItems",
                              Q_ARG(QVariant, QVariant(QStringList{QUrl::fromLocalFile(QString::fromStdString(folder)).toString()})));
    QMetaObject::invokeMethod(copy, "destinationChosen", Q_ARG(QVariant, QVariant(QUrl::fromLocalFile(mountPath).toString())));
    EXPECT_TRUE(copy->property("verify").toBool()) << "a copy is verified unless the user says otherwise";
    QQuickItem *start = pane(QStringLiteral("startCopyButton"));
    ASSERT_TRUE(start);
    EXPECT_EQ(QStringLiteral("Copy and verify"), start->property("text").toString());
    ASSERT_TRUE(click(start, QStringLiteral("the start button")));
    const std::string copied = runToEnd();
    ASSERT_TRUE(tools().outcome());
    ASSERT_EQ(ToolOutcome::success, tools().outcome()->kind) << copied;
    EXPECT_EQ(0u, copied.rfind("Copied " + std::to_string(files.size()) + " files", 0)) << copied;
    EXPECT_NE(std::string::npos, copied.find("Every file was read back and is identical (SHA-256).")) << copied;
    EXPECT_TRUE(pane(QStringLiteral("successBox")));
    char size[32];
    std::snprintf(size, sizeof size, "%.1f", double(bytes) / (1 << 20));
    step(QStringLiteral("copied"), "copied " + std::to_string(files.size()) + " files (" + size + " MiB), verified");
    ASSERT_TRUE(click(QStringLiteral("closeButton"), QStringLiteral("toolsLayer")));
    ASSERT_TRUE(waitFor([&] { return find(QStringLiteral("toolsLayer")) == nullptr || !find(QStringLiteral("copyPane")); }, 10000));

    /* the drive panel ejects it: the card goes, the loop device with it */
    ASSERT_TRUE(click(QStringLiteral("name"), card));
    ASSERT_TRUE(waitFor([&] { return find(QStringLiteral("surface-") + bsd, QStringLiteral("drivePanel")) != nullptr; }, 10000));
    waitFor([&] { return find(QStringLiteral("surface-") + bsd, QStringLiteral("drivePanel"))->property("appeared").toBool(); }, 5000);
    step(QStringLiteral("panel"), "opened the drive panel of " + bsd.toStdString());
    ASSERT_TRUE(click(QStringLiteral("ejectButton"), QStringLiteral("drivePanel")));
    ASSERT_TRUE(waitFor([&] { return find(card) == nullptr; }, 120000)) << problem(bsd);
    EXPECT_TRUE(loopGone(0, 30000))
        << "the loop device was detached as the disk's power-off";
    ASSERT_TRUE(waitFor([&] { return app->model().ejected().size() == 1; }, 60000)) << "the eject is listed";
    EXPECT_TRUE(app->model().ejected()[0].clean);
    step(QStringLiteral("ejected"), "ejected");

    /* the volume as the ntfs-3g tools see it, every file read back */
    ASSERT_TRUE(judged(image));
    for (const auto &[name, data] : files) {
        std::string back;
        ASSERT_EQ(0, run_command("ntfscat " + shell_quote(image) + " " + shell_quote("Holiday/" + name) + " 2>/dev/null", &back))
            << name;
        EXPECT_EQ(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex().toStdString(),
                  QCryptographicHash::hash(QByteArray::fromStdString(back), QCryptographicHash::Sha256).toHex().toStdString())
            << name << " read back by ntfscat";
    }
    std::printf("judged clean by veskal check, ntfsfix -n and ntfsresize -i -f; %zu files read back by ntfscat, identical\n",
                files.size());
}

/* The language switched while the settings window is open: that window
 * and the main window speak the new language at once, and the settings
 * window fits the screen. */
TEST_F(Journeys, LanguageSwitch)
{
    lists = diskLists(tmp, "", "");
    ASSERT_TRUE(startApp());
    app->settings().setLanguage(AppLanguage::english);
    QQuickItem *root = find(QStringLiteral("rootView"));
    ASSERT_TRUE(root) << "the main window's content";
    ASSERT_TRUE(QMetaObject::invokeMethod(root, "openSettings"));
    QQuickWindow *settings = nullptr;
    ASSERT_TRUE(waitFor(
        [&] {
            for (QWindow *w : QGuiApplication::topLevelWindows())
                if (w->objectName() == QLatin1String("settings") && w->isExposed())
                    settings = qobject_cast<QQuickWindow *>(w);
            return settings != nullptr;
        },
        30000))
        << "the settings window opened";
    auto text = [&](QQuickWindow *w, const char *name) {
        QQuickItem *item = itemNamed(w->contentItem(), QLatin1String(name));
        return item ? item->property("text").toString() : QStringLiteral("(none)");
    };
    EXPECT_EQ(text(settings, "settingsTitle"), QStringLiteral("Settings"));
    EXPECT_EQ(settings->title(), QStringLiteral("Settings"));
    EXPECT_LE(settings->height(), settings->screen()->availableGeometry().height());

    const struct {
        AppLanguage language;
        const char *title;
    } languages[] = {{AppLanguage::french, "Réglages"}, {AppLanguage::spanish, "Ajustes"}, {AppLanguage::english, "Settings"}};
    for (const auto &l : languages) {
        app->settings().setLanguage(l.language);
        const QString title = QString::fromUtf8(l.title);
        EXPECT_TRUE(waitFor([&] { return text(settings, "settingsTitle") == title; }, 10000))
            << "the settings window's title reads " << text(settings, "settingsTitle").toStdString() << ", not " << l.title;
        EXPECT_EQ(settings->title(), title);
    }
}
