/*
 * main.cpp -- the application's entry: one instance per user, the
 * settings, the update check, the drive model with its actions, the
 * tools, the main window, the tray icon and the help and settings
 * windows.
 */
#include "app_model.h"
#include "app_name.h"
#include "app_settings.h"
#include "app_shell.h"
#include "command_runner.h"
#include "desktop_notifier.h"
#include "disk_control.h"
#include "drive_actions.h"
#include "foundation.h"
#include "helper_channel.h"
#include "helper_client.h"
#include "helper_service.h"
#include "keychain.h"
#include "login_item.h"
#include "notifications.h"
#include "notify_channel.h"
#include "process_runner.h"
#include "settings_store.h"
#include "shell_windows.h"
#include "sync_runs.h"
#include "tool_center.h"
#include "update_checker.h"
#include "user_authority.h"
#include "write_gate.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSaveFile>
#include <QTimer>
#include <QNetworkAccessManager>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>
#include <QSocketNotifier>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

Q_IMPORT_QML_PLUGIN(CorvanePro_FoundationPlugin)
Q_IMPORT_QML_PLUGIN(CorvanePro_ShellPlugin)
Q_IMPORT_QML_PLUGIN(CorvanePro_DrivesPlugin)
Q_IMPORT_QML_PLUGIN(CorvanePro_ToolsPlugin)
Q_IMPORT_QML_PLUGIN(CorvanePro_ToolPanesPlugin)
Q_IMPORT_QML_PLUGIN(CorvanePro_VaultPanesPlugin)

namespace {

int quitPipe[2] = {-1, -1};

void onQuitSignal(int)
{
    char c = 1;
    [[maybe_unused]] ssize_t n = ::write(quitPipe[1], &c, 1);
}

/* SIGTERM (the session ending) and SIGINT quit as the user's Quit does:
 * through the event loop, so every window and object closes in order. */
void quitOnSignals(QObject *context)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, quitPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(quitPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [] { QCoreApplication::quit(); });
    struct sigaction sa = {};
    sa.sa_handler = onQuitSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
}

/* Every item under item whose name is set, with whether it shows. */
void collectItems(QQuickItem *item, QJsonObject &out)
{
    if (!item)
        return;
    if (!item->objectName().isEmpty() && !out.contains(item->objectName()))
        out.insert(item->objectName(), item->isVisible());
    const QList<QQuickItem *> children = item->childItems();
    for (QQuickItem *child : children)
        collectItems(child, out);
}

/* For the tests that drive the real window: with CORVANE_UI_PROBE set to a
 * file, the application writes there, five times a second, the drives it
 * lists and which named items of the main window show. */
void startProbe(QQmlApplicationEngine &engine, AppModel &model, QObject *context)
{
    const QString path = qEnvironmentVariable("CORVANE_UI_PROBE");
    if (path.isEmpty())
        return;
    auto *timer = new QTimer(context);
    QObject::connect(timer, &QTimer::timeout, context, [&engine, &model, path] {
        QJsonObject items;
        for (QObject *root : engine.rootObjects())
            if (auto *window = qobject_cast<QQuickWindow *>(root); window && window->objectName() == QLatin1String("main"))
                collectItems(window->contentItem(), items);
        QJsonArray drives;
        for (const Drive &d : model.drives())
            drives.append(QJsonObject{{QStringLiteral("bsdName"), d.info.bsdName},
                                      {QStringLiteral("device"), d.info.devicePath},
                                      {QStringLiteral("mounter"), AppModel::driveItem(d).value(QStringLiteral("mounter")).toString()}});
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write(QJsonDocument(QJsonObject{{QStringLiteral("drives"), drives}, {QStringLiteral("items"), items}})
                       .toJson(QJsonDocument::Compact));
        file.commit();
    });
    timer->start(200);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString name = QString::fromStdString(appDisplayName());
    app.setApplicationDisplayName(name);
    app.setDesktopFileName(QStringLiteral("ca.tevo.corvane.pro"));

    quitOnSignals(&app);
    QStringList arguments = app.arguments().mid(1);
    SingleInstance instance(SingleInstance::defaultSocketPath());
    if (!instance.claim(arguments))
        return 0;

    JsonSettingsStore defaults(JsonSettingsStore::defaultFolder());
    AutostartLoginItem loginItem(AutostartLoginItem::defaultFolder(), QCoreApplication::applicationFilePath(), name);

    /* the update check starts before the settings, as the first thing */
    QNetworkAccessManager network;
    UpdateChecker::Options updateOptions = UpdateChecker::buildOptions();
    UpdateChecker updateChecker(defaults, AppClock::shared(), network, updateOptions);
    updateChecker.check();

    AppSettings settings(defaults, loginItem, sharedContainer());

    DBusNotifier desktopNotifier(QDBusConnection::sessionBus(), name);
    setNotifier(&desktopNotifier);

    /* what the drive actions and the tools run on: the privileged helper on
     * its socket, our FUSE host, the session-key keyring, the extension's
     * states (made before the model, which keeps actions on them) */
    QtProcessRunner processes;
    CommandRunner runner(processes);
    SystemdHelperService helperService(processes);
    SocketHelperChannel helperChannel(QStringLiteral("/run/corvane/helper.sock"));
    HelperClient helper(helperChannel, helperService, defaults, AppClock::shared(), QCoreApplication::applicationFilePath());
    LinuxVolumeCommands volumeCommands(runner);
    NotifyChannel notifyChannel(notify_center_default());

    /* the drives: udev and the mount table, the extension's look-up, UDisks2 */
    UdevDiskSource diskSource(UdevDiskSource::Options{});
    LinuxExtensionProbe extensionProbe(defaults, LinuxExtensionProbe::Options{});
    LinuxDiskControl diskControl;
    AppModel model(settings, AppModelServices{.disks = diskSource, .extension = extensionProbe, .gate = sharedContainer()});

    /* the drive actions and the tools (UDisks2, polkit) */
    model.setDriveActions(DriveActions::Services{helper, runner, volumeCommands, keychain_default(), notifyChannel,
                                                 sharedContainer(), AppClock::shared()},
                          diskControl);
    PolkitUserAuthority authority;
    ToolCenter tools(model.toolDrives(), helper, runner, authority, AppClock::shared(), ToolCenterConfig::system());
    tools.setDiskControl(&diskControl);
    tools.setVaultDefaults(&defaults);
    /* a note about a drive becomes the toasts' auto-run note */
    QObject::connect(&model, &AppModel::driveNote, &tools, &ToolCenter::receiveDriveNote);

    /* the saved presets, the two-way sync that runs the sync presets, and
     * the schedule: every 30 s, on every change of the disk list, and the
     * drive notes of the model */
    PresetStore presets(defaults);
    SyncRuns syncRuns;
    tools.setPresetStore(&presets);
    tools.setSyncRuns(&syncRuns);
    tools.startSchedule();
    QObject::connect(&model, &AppModel::disksChanged, &tools, &ToolCenter::disksChangedTask);
    /* a blank disk that left the list is forgotten */
    QObject::connect(&model, &AppModel::toolDisksChanged, &tools, &ToolCenter::checkBlankDisk);

    VaultHandoff vaults;
    MainWindow mainWindow(settings);

    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/corvane/qml"));
    Shell shell(engine, settings, mainWindow, updateOptions.domain);
    QQmlContext *context = engine.rootContext();
    context->setContextProperty(QStringLiteral("appDisplayName"), name);
    context->setContextProperty(QStringLiteral("appSettings"), &settings);
    context->setContextProperty(QStringLiteral("appModel"), &model);
    context->setContextProperty(QStringLiteral("toolCenter"), &tools);
    context->setContextProperty(QStringLiteral("presetStore"), &presets);
    context->setContextProperty(QStringLiteral("syncRuns"), &syncRuns);
    context->setContextProperty(QStringLiteral("updateChecker"), &updateChecker);
    context->setContextProperty(QStringLiteral("vaultHandoff"), &vaults);
    context->setContextProperty(QStringLiteral("mainWindow"), &mainWindow);
    context->setContextProperty(QStringLiteral("shell"), &shell);

    /* the scheme follows the appearance setting */
    auto applyAppearance = [&] {
        if (auto *desktop = engine.singletonInstance<Desktop *>(qmlTypeId("CorvanePro.Foundation", 1, 0, "Desktop")))
            desktop->setAppearance(settings.appearanceRaw());
    };
    QObject::connect(&settings, &AppSettings::appearanceChanged, &app, applyAppearance);
    auto *texts = engine.singletonInstance<Texts *>(qmlTypeId("CorvanePro.Foundation", 1, 0, "Texts"));
    if (texts)
        QObject::connect(&settings, &AppSettings::languageChanged, texts, &Texts::languageChanged);

    /* the tray follows the drive list; coming to the front checks the extension */
    auto updateTray = [&] {
        const QList<Drive> &drives = model.drives();
        bool attention = std::any_of(drives.cbegin(), drives.cend(),
                                     [](const Drive &d) { return d.status().kind == DriveStatus::error; });
        shell.setDriveCounts(attention, model.writableCount(), static_cast<int>(drives.size()), model.mountedCount());
    };
    QObject::connect(&model, &AppModel::drivesChanged, &app, updateTray);
    QObject::connect(&app, &QGuiApplication::applicationStateChanged, &model, [&](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            model.applicationBecameActive();
    });
    model.start();
    updateTray();

    QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app,
                     [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/Main.qml")));
    applyAppearance();
    startProbe(engine, model, &app);

    /* a later start raises the window and hands over its vault file */
    QObject::connect(&instance, &SingleInstance::activated, &app, [&](const QStringList &args) {
        mainWindow.show();
        vaults.openUrls(argumentUrls(args, QDir::currentPath()));
    });
    vaults.openUrls(argumentUrls(arguments, QDir::currentPath()));

    int code = app.exec();
    setNotifier(nullptr);
    return code;
}
