/*
 * setup_assistant.h -- what the set-up wizard, the settings window's
 * helper row and the help window ask of this machine: the privileged
 * helper's status and its set-up, whether the disk tools may reach it,
 * whether FUSE is there for the file-system extension, and the switch
 * that lets the extension serve.
 *
 * The helper's status word is one of "not registered", "enabled",
 * "requires approval", "not found" and "unknown" (shown in English in
 * every language). Under systemd it is the socket unit's state
 * (helper_service.h). Without a service manager there is no unit: the
 * helper counts as enabled while it is running (its socket belongs to
 * root and someone listens on it, read from the kernel's table of Unix
 * sockets without connecting, so the polls neither wake nor keep the
 * helper), as not found while its program is missing, and as not
 * registered otherwise.
 *
 * Setting the helper up registers the unit (pkexec systemctl enable
 * --now) or, without systemd, starts the helper directly through pkexec;
 * both run as child processes awaited by coroutines, never on the GUI
 * thread's time. A direct start is waited out by the helper client until
 * the helper listens (up to 10 s). One set-up runs at a time; a refresh
 * asked for while one runs is dropped.
 *
 * Disk access (what Full Disk Access is on other systems): the disk tools
 * reach disks only through the helper, whose socket admits root and the
 * members of the group its configuration names ("app-group" in
 * helper.conf). It is granted when the helper is enabled and the user is
 * root or a member of that group in this session.
 *
 * FUSE is available when /dev/fuse is a character device that opens for
 * reading and writing and a fusermount3 program is there.
 */
#ifndef CORVANE_SETUP_ASSISTANT_H
#define CORVANE_SETUP_ASSISTANT_H

#include "helper_client.h"
#include "helper_service.h"
#include "settings_store.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class SetupAssistant : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString helperState READ helperState NOTIFY helperStateChanged)
    Q_PROPERTY(QString helperProblem READ helperProblem NOTIFY helperProblemChanged)
    Q_PROPERTY(bool helperEnabled READ helperEnabled NOTIFY helperStateChanged)
    Q_PROPERTY(bool settingUpHelper READ settingUpHelper NOTIFY settingUpHelperChanged)
    Q_PROPERTY(bool serviceManager READ serviceManager CONSTANT)
    Q_PROPERTY(bool root READ root CONSTANT)
    Q_PROPERTY(QString helperGroup READ helperGroup NOTIFY diskAccessChanged)
    Q_PROPERTY(bool inHelperGroup READ inHelperGroup NOTIFY diskAccessChanged)
    Q_PROPERTY(bool diskAccess READ diskAccess NOTIFY diskAccessChanged)
    Q_PROPERTY(bool fuseAvailable READ fuseAvailable NOTIFY fuseAvailableChanged)

public:
    struct Options {
        QString socket = QStringLiteral("/run/corvane/helper.sock");
        QString helperProgram = QStringLiteral("/usr/lib/corvane/veskal");
        QString helperConfig = QStringLiteral("/etc/corvane/helper.conf");
        QString socketTable = QStringLiteral("/proc/net/unix");
        QString fuseDevice = QStringLiteral("/dev/fuse");
        QStringList fusermountPrograms = {QStringLiteral("/usr/bin/fusermount3"), QStringLiteral("/bin/fusermount3")};
        /* Whether this process runs as root (default: its effective user). */
        std::optional<bool> root;
        /* Whether this session belongs to the named group (default: the
         * process's own groups). */
        std::function<bool(const QString &group)> inGroup;
    };

    SetupAssistant(HelperClient &client, HelperService &service, SettingsStore &defaults, Options options,
                   QObject *parent = nullptr);

    QString helperState() const { return state_; }
    QString helperProblem() const { return problem_; }
    bool helperEnabled() const { return state_ == QLatin1String("enabled"); }
    bool settingUpHelper() const { return settingUp_; }
    bool serviceManager() const { return service_.managerRunning(); }
    bool root() const { return root_; }
    QString helperGroup() const { return group_; }
    bool inHelperGroup() const { return inGroup_; }
    bool diskAccess() const { return helperEnabled() && (root_ || inGroup_); }
    bool fuseAvailable() const { return fuse_; }

    /* Fire and forget, for the views. */
    Q_INVOKABLE void refreshHelper();
    Q_INVOKABLE void setUpHelper();
    /* Reads the helper's group, the session's membership and FUSE again. */
    Q_INVOKABLE void refreshMachine();
    /* Lets the extension serve: the set-up's setting "extensionEnabled". */
    Q_INVOKABLE void enableExtension();

    QCoro::Task<> refreshHelperTask();
    QCoro::Task<> setUpHelperTask();

    /* The status word from the service's status, and without a service
     * manager from whether the helper's program is there and runs. */
    static QString statusWord(int serviceStatus, bool helperInstalled, bool helperListening);
    /* Whether the kernel's table of Unix sockets (the text of
     * /proc/net/unix) lists a listening socket bound to path. */
    static bool tableListens(const QByteArray &table, const QString &path);
    /* The "app-group" of a helper configuration's text; "" when none. */
    static QString configuredGroup(const QByteArray &configText);

signals:
    void helperStateChanged();
    void helperProblemChanged();
    void settingUpHelperChanged();
    void diskAccessChanged();
    void fuseAvailableChanged();
    /* "extensionEnabled" was written: the model's extension check may run. */
    void extensionSettingChanged();

private:
    bool helperListening() const;
    void setState(const QString &state);
    void setProblem(const QString &problem);

    HelperClient &client_;
    HelperService &service_;
    SettingsStore &defaults_;
    Options options_;
    QString state_;
    QString problem_;
    bool settingUp_ = false;
    bool refreshing_ = false;
    bool root_ = false;
    QString group_;
    bool inGroup_ = false;
    bool fuse_ = false;
};

#endif
