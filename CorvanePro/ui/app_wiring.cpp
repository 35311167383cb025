/*
 * app_wiring.cpp -- the application's parts, made in the order they need
 * each other and let go of in the reverse order.
 */
#include "app_wiring.h"

#include "app_clock.h"
#include "app_model.h"
#include "app_name.h"
#include "app_objects.h"
#include "app_settings.h"
#include "app_shell.h"
#include "awake_keeper.h"
#include "command_runner.h"
#include "copy_presets.h"
#include "desktop_notifier.h"
#include "disk_control.h"
#include "file_manager.h"
#include "drive_actions.h"
#include "foundation.h"
#include "graphics_warmup.h"
#include "helper_channel.h"
#include "helper_client.h"
#include "helper_service.h"
#include "keychain.h"
#include "login_item.h"
#include "notify_channel.h"
#include "preset_runs.h"
#include "process_runner.h"
#include "settings_store.h"
#include "setup_assistant.h"
#include "shell_windows.h"
#include "sync_runs.h"
#include "tools/format_runs.h"
#include "tools/speed_runs.h"
#include "update_checker.h"
#include "user_authority.h"
#include "vault_runs.h"
#include "write_gate.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QPointer>
#include <QQuickWindow>

#include <algorithm>

namespace {

SystemdHelperService::Paths helperPathsOf(const AppWiringOptions &options)
{
    SystemdHelperService::Paths paths = SystemdHelperService::configuredPaths(options.helperConfig);
    if (!options.helperSocket.isEmpty())
        paths.socket = options.helperSocket;
    return paths;
}

/* The drive list names and tells disks apart with the lists the helper
 * reads, so that a device the helper takes as external (a loop device its
 * administrator listed) is one here too, unless the caller gave lists. */
UdevDiskSource::Options diskOptionsOf(const AppWiringOptions &options)
{
    UdevDiskSource::Options o = options.disks;
    if (o.names.names_file.empty() && o.names.external_file.empty() && !o.loopDevicesAsDisks)
        o.names = helperDiskNames(options.helperConfig);
    return o;
}

SetupAssistant::Options setupOptionsOf(const AppWiringOptions &options, const SystemdHelperService::Paths &paths)
{
    SetupAssistant::Options o;
    o.socket = paths.socket;
    o.helperConfig = options.helperConfig;
    return o;
}

} // namespace

struct AppWiring::Parts {
    explicit Parts(AppWiringOptions o)
        : options(std::move(o)), name(QString::fromStdString(appDisplayName())),
          defaults(JsonSettingsStore::defaultFolder()),
          loginItem(AutostartLoginItem::defaultFolder(), QCoreApplication::applicationFilePath(), name),
          updateOptions(UpdateChecker::buildOptions()),
          updateChecker(defaults, clock, network, updateOptions),
          settings(defaults, loginItem, sharedContainer()),
          desktopNotifier(QDBusConnection::sessionBus(), name),
          helperPaths(helperPathsOf(options)), helperService(processes, helperPaths), helperChannel(helperPaths.socket),
          helper(helperChannel, options.helperService ? *options.helperService : helperService, defaults,
                 clock, QCoreApplication::applicationFilePath()),
          volumeCommands(runner), notifyChannel(notifyCenter), diskSource(diskOptionsOf(options)),
          extensionProbe(defaults, LinuxExtensionProbe::Options{}),
          model(settings, AppModelServices{.disks = diskSource, .extension = extensionProbe, .clock = clock,
                                               .notify = notifyCenter, .gate = sharedContainer(), .keeper = keeper,
                                               .presence = options.presence, .files = &files,
                                               .notices = &desktopNotifier}),
          setupAssistant(helper, options.helperService ? *options.helperService : helperService, defaults,
                         setupOptionsOf(options, helperPaths)),
          mainWindow(settings)
    {
    }

    AppWiringOptions options;
    /* the display's graphics driver, loaded while the parts are made */
    GraphicsDriverWarmup graphics;
    /* the process's services every part is handed: time, the states the
     * extension and the helper publish */
    SystemClock clock;
    notify_center &notifyCenter = notify_center_default();
    QString name;
    JsonSettingsStore defaults;
    AutostartLoginItem loginItem;
    /* the update check is made before the settings, as the first thing;
     * it asks once the event loop runs, so that the network's set-up (the
     * TLS library loaded, its certificates read) does not hold back the
     * window's first frame */
    QNetworkAccessManager network;
    UpdateChecker::Options updateOptions;
    UpdateChecker updateChecker;
    bool updateChecked = [this] {
        if (options.checkForUpdates)
            QMetaObject::invokeMethod(&updateChecker, &UpdateChecker::check, Qt::QueuedConnection);
        return options.checkForUpdates;
    }();
    AppSettings settings;
    DBusNotifier desktopNotifier;
    /* what the drive actions and the tools run on: the privileged helper on
     * its socket, our FUSE host, the session-key keyring, the extension's
     * states (made before the model, which keeps actions on them) */
    QtProcessRunner processes;
    CommandRunner runner{processes};
    /* the helper's socket, from its configuration */
    SystemdHelperService::Paths helperPaths;
    SystemdHelperService helperService;
    SocketHelperChannel helperChannel;
    HelperClient helper;
    LinuxVolumeCommands volumeCommands;
    NotifyChannel notifyChannel;
    /* the drives: udev and the mount table, the extension's look-up, UDisks2 */
    UdevDiskSource diskSource;
    LinuxExtensionProbe extensionProbe;
    LinuxDiskControl diskControl;
    DBusFileManager files{QDBusConnection::sessionBus()};
    AwakeKeeper keeper{clock};
    AppModel model;
    /* the set-up wizard's and the settings window's looks at the helper,
     * FUSE and the extension's switch */
    SetupAssistant setupAssistant;
    PolkitUserAuthority polkit;
    std::unique_ptr<ToolCenter> tools;
    PresetStore presets{defaults};
    SyncRuns syncRuns{clock};
    VaultHandoff vaults;
    MainWindow mainWindow;
    std::unique_ptr<QQmlApplicationEngine> engine;
    std::unique_ptr<Shell> shell;

    /* the tray's picture and counts from the drive list */
    void updateTray()
    {
        const QList<Drive> &drives = model.drives();
        bool attention = std::any_of(drives.cbegin(), drives.cend(),
                                     [](const Drive &drive) { return drive.status().kind == DriveStatus::error; });
        shell->setDriveCounts(attention, model.writableCount(), static_cast<int>(drives.size()), model.mountedCount());
    }
};

AppWiring::AppWiring(AppWiringOptions options) : d(std::make_unique<Parts>(std::move(options)))
{
    Parts &p = *d;
    p.syncRuns.notices = &p.desktopNotifier;

    /* our FUSE host serves only while the set-up step has the extension on */
    p.volumeCommands.extensionOn = [&defaults = p.defaults] { return extensionChosen(defaults); };
    /* the drive actions and the tools (UDisks2, polkit) */
    p.model.setDriveActions(DriveActions::Services{p.helper, p.runner, p.volumeCommands, keychain_default(),
                                                   p.notifyChannel, sharedContainer(), p.clock, &p.desktopNotifier},
                            p.diskControl);
    const ToolCenterConfig toolsConfig =
        p.options.tools ? *p.options.tools : ToolCenterConfig::system(p.options.helperConfig);
    /* the helper's replies name disks as the tools resolve them */
    p.helper.setDiskNames(toolsConfig.disks);
    p.tools = std::make_unique<ToolCenter>(p.model.toolDrives(), p.helper, p.runner,
                                           p.options.authority ? *p.options.authority : p.polkit, p.clock,
                                           toolsConfig);
    p.tools->setNotifier(&p.desktopNotifier);
    ToolCenter &tools = *p.tools;
    tools.setDiskControl(&p.diskControl);
    tools.setFileManager(&p.files);
    tools.vault()->defaults = &p.defaults;
    if (p.options.presence)
        tools.vault()->presence = p.options.presence;
    /* a drive's measured speeds are kept for its card and menu row */
    tools.speed()->setSpeedStore([&settings = p.settings](const QString &key, double write, double read) {
        settings.setDriveSpeed(key, write, read);
    });
    QObject::connect(&p.setupAssistant, &SetupAssistant::extensionSettingChanged, &p.model, &AppModel::checkExtension);
    /* a note about a drive becomes the toasts' auto-run note */
    PresetRuns &presetRuns = *tools.presetRuns();
    QObject::connect(&p.model, &AppModel::driveNote, &presetRuns, &PresetRuns::receiveDriveNote);

    /* the saved presets, the two-way sync that runs the sync presets, and
     * the schedule: every 30 s, on every change of the disk list, and the
     * drive notes of the model */
    presetRuns.setPresetStore(&p.presets);
    tools.setSyncRuns(&p.syncRuns);
    presetRuns.startSchedule();
    QObject::connect(&p.model, &AppModel::disksChanged, &presetRuns, &PresetRuns::disksChangedTask);
    /* a blank disk that left the list is forgotten */
    QObject::connect(&p.model, &AppModel::toolDisksChanged, tools.format(), &FormatRuns::checkBlankDisk);

    QQuickStyle::setStyle(QStringLiteral("Basic"));
    p.engine = std::make_unique<QQmlApplicationEngine>();
    QQmlApplicationEngine &engine = *p.engine;
    engine.addImportPath(QStringLiteral("qrc:/corvane/qml"));
    p.shell = std::make_unique<Shell>(engine, p.settings, p.mainWindow, p.updateOptions.domain);
    /* A notice no notification server took: the tray's message, else a note
     * in the main window for when the user comes back to it. While the user
     * is at the window, it already shows what the notice tells (the card's
     * state, the eject's toast, the pane's outcome), and so does a note that
     * says the same. */
    p.desktopNotifier.setFallback([shell = QPointer<Shell>(p.shell.get())](const QString &title, const QString &body) {
        if (shell)
            shell->showNotice(title, body);
    });
    QObject::connect(p.shell.get(), &Shell::noticeForWindow, &presetRuns,
                     [this, &presetRuns](const QString &title, const QString &body) {
                         QQuickWindow *main = window();
                         if (main && main->isVisible() && main->isActive() &&
                             !(main->windowStates() & Qt::WindowMinimized))
                             return;
                         if (std::optional<PresetRuns::AutoRunNote> shown = presetRuns.autoRunNote();
                             shown && shown->text == body && shown->title.value_or(shown->name) == title)
                             return;
                         presetRuns.receiveDriveNote(title, body, true, title);
                     });
    /* what the windows read as the application's singletons */
    AppObjects::setDisplayName(engine, p.name);
    AppObjects::provide<AppSettings>(engine, &p.settings);
    AppObjects::provide<AppModel>(engine, &p.model);
    AppObjects::provide<ToolCenter>(engine, &tools);
    AppObjects::provide<PresetStore>(engine, &p.presets);
    AppObjects::provide<SyncRuns>(engine, &p.syncRuns);
    AppObjects::provide<UpdateChecker>(engine, &p.updateChecker);
    AppObjects::provide<VaultHandoff>(engine, &p.vaults);
    AppObjects::provide<MainWindow>(engine, &p.mainWindow);
    AppObjects::provide<Shell>(engine, p.shell.get());
    AppObjects::provide<SetupAssistant>(engine, &p.setupAssistant);

    /* the language follows the setting: every text of every open window
     * is made again. The views' module registers its types only when a
     * window first imports it, so the texts object is looked up then. */
    QObject::connect(&p.settings, &AppSettings::languageChanged, &engine, [this] {
        if (auto *texts = d->engine->singletonInstance<Texts *>(qmlTypeId("CorvanePro.Foundation", 1, 0, "Texts")))
            emit texts->languageChanged();
    });
    /* the scheme follows the appearance setting */
    QObject::connect(&p.settings, &AppSettings::appearanceChanged, &engine, [this] {
        if (auto *desktop = d->engine->singletonInstance<Desktop *>(qmlTypeId("CorvanePro.Foundation", 1, 0, "Desktop")))
            desktop->setAppearance(d->settings.appearanceRaw());
    });

    /* the tray follows the drive list; coming to the front checks the extension */
    QObject::connect(&p.model, &AppModel::drivesChanged, p.shell.get(), [this] { d->updateTray(); });
    if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        QObject::connect(gui, &QGuiApplication::applicationStateChanged, &p.model, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                d->model.applicationBecameActive();
        });
}

AppWiring::~AppWiring() = default;

bool AppWiring::start(const QUrl &mainWindow)
{
    Parts &p = *d;
    p.model.start();
    p.updateTray();
    p.graphics.wait();
    p.engine->load(mainWindow);
    if (auto *desktop = p.engine->singletonInstance<Desktop *>(qmlTypeId("CorvanePro.Foundation", 1, 0, "Desktop")))
        desktop->setAppearance(p.settings.appearanceRaw());
    return window() != nullptr;
}

AppModel &AppWiring::model()
{
    return d->model;
}

AppSettings &AppWiring::settings()
{
    return d->settings;
}

SettingsStore &AppWiring::defaults()
{
    return d->defaults;
}

ToolCenter &AppWiring::tools()
{
    return *d->tools;
}

DesktopNotifier &AppWiring::notifier()
{
    return d->desktopNotifier;
}

QQmlApplicationEngine &AppWiring::engine()
{
    return *d->engine;
}

QQuickWindow *AppWiring::window() const
{
    for (QObject *root : d->engine->rootObjects())
        if (auto *window = qobject_cast<QQuickWindow *>(root); window && window->objectName() == QLatin1String("main"))
            return window;
    return nullptr;
}

void AppWiring::openArguments(const QStringList &arguments, bool raise)
{
    if (raise)
        d->mainWindow.show();
    d->vaults.openUrls(argumentUrls(arguments, QDir::currentPath()));
}
