/*
 * app_wiring.h -- the application's parts and how they are joined: the
 * settings, the update check, the helper, the drive model with its
 * actions, the tools, and the QML engine with the main window. main()
 * makes one; the window tests make one in their own process and drive
 * the same window.
 */
#ifndef CORVANE_UI_APP_WIRING_H
#define CORVANE_UI_APP_WIRING_H

#include "disk_source.h"
#include "helper_service.h"
#include "tool_center.h"
#include "tool_center_config.h"

#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class AppModel;
class AppSettings;
class DesktopNotifier;
class HelperService;
class SettingsStore;
class QQmlApplicationEngine;
class QQuickWindow;
class UserAuthority;
class UserPresence;

struct AppWiringOptions {
    /* The helper's configuration (helperConfigPath(): the file the helper
     * reads), whose "socket" line names the socket the client uses unless
     * helperSocket names another; and how the helper's service is looked
     * after (null: systemd's corvane-helper units). */
    QString helperConfig = helperConfigPath();
    QString helperSocket;
    HelperService *helperService = nullptr;
    /* Who confirms the administrator's runs (null: polkit). */
    UserAuthority *authority = nullptr;
    /* Who confirms the user is there before a remembered secret or a vault
     * password is read back (null: polkit's check). */
    UserPresence *presence = nullptr;
    /* How udev's disks are named and told apart. */
    UdevDiskSource::Options disks;
    /* The tools' paths and lists (unset: the installed system's). */
    std::optional<ToolCenterConfig> tools;
    bool checkForUpdates = true;
};

class AppWiring {
public:
    explicit AppWiring(AppWiringOptions options = {});
    ~AppWiring();
    AppWiring(const AppWiring &) = delete;
    AppWiring &operator=(const AppWiring &) = delete;

    /* Starts the drive model and loads the main window; false when the
     * window could not be made. */
    bool start(const QUrl &mainWindow = QUrl(QStringLiteral("qrc:/Main.qml")));

    AppModel &model();
    AppSettings &settings();
    SettingsStore &defaults();
    ToolCenter &tools();
    /* Where the application's notices go. */
    DesktopNotifier &notifier();
    QQmlApplicationEngine &engine();
    /* The main window once started, else null. */
    QQuickWindow *window() const;
    /* Hands the vault files among a start's arguments to the window,
     * raising it first when asked (a later start's). */
    void openArguments(const QStringList &arguments, bool raise);

private:
    struct Parts;
    std::unique_ptr<Parts> d;
};

#endif
