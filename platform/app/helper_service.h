/*
 * helper_service.h -- the privileged helper as a system service.
 *
 * The helper is a systemd socket unit ("corvane-helper.socket", see
 * packaging/): registering it enables and starts the unit, unregistering
 * disables and stops it, both with administrator rights through pkexec.
 * Where systemd is not running there is nothing to register; the helper
 * is then started directly, as root, through pkexec ("veskal --helper",
 * awaited: it returns once the helper listens, which runs on its own).
 *
 * Status values: 0 not registered, 1 enabled, 2 requires approval (the
 * administrator masked the unit), 3 not found (the unit is not
 * installed), 4 no service manager (systemd is not running), -1 unknown.
 *
 * Whatever the service manager says, a helper may already serve: one
 * started by hand, or from another place than the installed program.
 * listening() tells so from its socket, the one the helper's
 * configuration names: a socket that belongs to root and that someone
 * listens on (read from the kernel's table of Unix sockets, without
 * connecting, so a look neither wakes nor keeps the helper).
 */
#ifndef CORVANE_HELPER_SERVICE_H
#define CORVANE_HELPER_SERVICE_H

#include "device_names.h"
#include "process_runner.h"

#include <QString>
#include <QCoro/QCoroTask>

enum HelperServiceStatus : int {
    kHelperUnknown = -1,
    kHelperNotRegistered = 0,
    kHelperEnabled = 1,
    kHelperRequiresApproval = 2,
    kHelperNotFound = 3,
    kHelperNoServiceManager = 4,
};

/* The helper's configuration file: $CORVANE_HELPER_CONFIG when set, else
 * /etc/corvane/helper.conf (where the helper itself reads it). */
QString helperConfigPath();
/* The last value of key in a configuration's text of "key = value" lines
 * ("#" starts a comment line); "" when there is none. */
QString helperConfigValue(const QByteArray &configText, const char *key);
/* How the helper configured at path resolves disk names and tells
 * external disks, as it reads its configuration: "names-list",
 * "external-list", "sys-root" and "dev-root", each where the file names
 * it, else /etc/corvane/disk-names, /etc/corvane/external-disks, /sys and
 * /dev. A file that is missing or that another than root may change names
 * nothing (the helper does not start with it). */
disks_config helperDiskNames(const QString &configPath);
/* The socket the configuration at path names ("socket"), else the
 * helper's default, /run/corvane/helper.sock. */
QString helperSocketOf(const QString &configPath);
/* Whether the kernel's table of Unix sockets (the text of /proc/net/unix)
 * lists a listening socket bound to path. */
bool socketTableListens(const QByteArray &table, const QString &path);
/* Whether a socket at path belongs to root and is listening. */
bool helperSocketListening(const QString &path, const QString &socketTable = QStringLiteral("/proc/net/unix"));

struct ServiceChange {
    bool ok = false;
    QString error;   /* what went wrong, when !ok */
    int code = 0;    /* the exit status of the tool that failed */
};

class HelperService {
public:
    virtual ~HelperService() = default;
    virtual bool managerRunning() = 0;
    /* A helper serves the configured socket now, however it was started. */
    virtual bool listening() = 0;
    virtual QCoro::Task<int> status() = 0;
    virtual QCoro::Task<ServiceChange> registerService() = 0;
    virtual QCoro::Task<ServiceChange> unregisterService() = 0;
    /* Starts the helper without a service manager. */
    virtual QCoro::Task<ServiceChange> startDirectly() = 0;
};

class SystemdHelperService : public HelperService {
public:
    struct Paths {
        QString systemctl = QStringLiteral("/usr/bin/systemctl");
        QString pkexec = QStringLiteral("/usr/bin/pkexec");
        QString unit = QStringLiteral("corvane-helper.socket");
        QString helper = QStringLiteral("/usr/lib/corvane/veskal");
        /* The configuration a direct start hands the helper; empty: the
         * helper's own default. */
        QString config;
        /* The helper's socket (helperSocketOf) and the kernel's table of
         * Unix sockets it is looked up in. */
        QString socket = QStringLiteral("/run/corvane/helper.sock");
        QString socketTable = QStringLiteral("/proc/net/unix");
        /* present while systemd runs as the init system */
        QString runtimeFolder = QStringLiteral("/run/systemd/system");
    };
    explicit SystemdHelperService(ProcessRunner &runner) : SystemdHelperService(runner, Paths()) {}
    SystemdHelperService(ProcessRunner &runner, Paths paths) : runner_(runner), paths_(std::move(paths)) {}

    bool managerRunning() override;
    bool listening() override;
    QCoro::Task<int> status() override;
    QCoro::Task<ServiceChange> registerService() override;
    QCoro::Task<ServiceChange> unregisterService() override;
    QCoro::Task<ServiceChange> startDirectly() override;

    /* The paths for the helper the configuration file at configPath
     * describes: its socket, and the file itself for a direct start when
     * it is not the helper's default. */
    static Paths configuredPaths(const QString &configPath);

    /* The status that "systemctl is-enabled" reports. */
    static int statusFromSystemctl(const ProcessOutcome &outcome);

private:
    QCoro::Task<ServiceChange> administer(QStringList arguments);
    ProcessRunner &runner_;
    Paths paths_;
};

#endif
