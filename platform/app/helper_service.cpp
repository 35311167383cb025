#include "helper_service.h"

#include <QFile>
#include <QFileInfo>

#include <string>
#include <vector>

#include <sys/stat.h>

namespace {
const char kServiceName[] = "ca.tevo.corvane.helper";
const char kDefaultConfig[] = "/etc/corvane/helper.conf";
const char kDefaultSocket[] = "/run/corvane/helper.sock";
/* A listening socket's flag in the kernel's table (__SO_ACCEPTCON). */
constexpr unsigned long kAcceptingFlag = 0x10000;

QByteArray readSmall(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.read(4 << 20);
}
} // namespace

QString helperConfigPath()
{
    const QByteArray named = qgetenv("CORVANE_HELPER_CONFIG");
    return named.isEmpty() ? QString::fromLatin1(kDefaultConfig) : QString::fromLocal8Bit(named);
}

QString helperConfigValue(const QByteArray &configText, const char *key)
{
    QString value;
    for (const QByteArray &raw : configText.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const qsizetype eq = line.indexOf('=');
        if (eq < 0 || line.left(eq).trimmed() != key)
            continue;
        value = QString::fromUtf8(line.mid(eq + 1).trimmed());
    }
    return value;
}

disks_config helperDiskNames(const QString &configPath)
{
    disks_config disks;
    disks.names_file = "/etc/corvane/disk-names";
    disks.external_file = "/etc/corvane/external-disks";
    std::vector<std::string> lines;
    if (!disk_read_trusted_list(QFile::encodeName(configPath).toStdString(), &lines))
        return disks;
    /* read as the helper reads it */
    std::string key, value;
    for (const std::string &line : lines)
        if (disk_config_line(line, &key, &value))
            disk_config_take(&disks, key, value);
    return disks;
}

QString helperSocketOf(const QString &configPath)
{
    const QString socket = helperConfigValue(readSmall(configPath), "socket");
    return socket.isEmpty() ? QString::fromLatin1(kDefaultSocket) : socket;
}

bool socketTableListens(const QByteArray &table, const QString &path)
{
    /* "Num RefCount Protocol Flags Type St Inode Path" after a heading line */
    const QByteArray wanted = path.toLocal8Bit();
    const QList<QByteArray> lines = table.split('\n');
    for (qsizetype i = 1; i < lines.size(); i++) {
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        if (fields.size() < 8)
            continue;
        /* the path is the rest of the line; it may hold spaces */
        QByteArray bound = fields.mid(7).join(' ');
        if (bound != wanted)
            continue;
        bool ok = false;
        const unsigned long flags = fields[3].toULong(&ok, 16);
        if (ok && (flags & kAcceptingFlag))
            return true;
    }
    return false;
}

bool helperSocketListening(const QString &path, const QString &socketTable)
{
    struct stat st;
    const QByteArray local = path.toLocal8Bit();
    if (path.isEmpty() || ::lstat(local.constData(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != 0)
        return false;
    return socketTableListens(readSmall(socketTable), path);
}

SystemdHelperService::Paths SystemdHelperService::configuredPaths(const QString &configPath)
{
    Paths paths;
    paths.socket = helperSocketOf(configPath);
    if (configPath != QLatin1String(kDefaultConfig))
        paths.config = configPath;
    return paths;
}

bool SystemdHelperService::listening()
{
    return helperSocketListening(paths_.socket, paths_.socketTable);
}

bool SystemdHelperService::managerRunning()
{
    return QFileInfo(paths_.runtimeFolder).isDir();
}

int SystemdHelperService::statusFromSystemctl(const ProcessOutcome &outcome)
{
    if (!outcome.started || outcome.signaled)
        return kHelperUnknown;
    const QString state = QString::fromUtf8(outcome.out).trimmed().section(QLatin1Char('\n'), 0, 0);
    if (state == QLatin1String("enabled") || state == QLatin1String("enabled-runtime") ||
        state == QLatin1String("static") || state == QLatin1String("alias") || state == QLatin1String("linked") ||
        state == QLatin1String("linked-runtime"))
        return kHelperEnabled;
    if (state == QLatin1String("disabled") || state == QLatin1String("indirect"))
        return kHelperNotRegistered;
    if (state == QLatin1String("masked") || state == QLatin1String("masked-runtime"))
        return kHelperRequiresApproval;
    if (state == QLatin1String("not-found") || QString::fromUtf8(outcome.err).contains(QLatin1String("No such file")))
        return kHelperNotFound;
    return kHelperUnknown;
}

QCoro::Task<int> SystemdHelperService::status()
{
    if (!managerRunning())
        co_return kHelperNoServiceManager;
    const QStringList arguments{QString::fromUtf8("is-enabled"), paths_.unit};
    ProcessOutcome o = co_await runner_.run(paths_.systemctl, arguments);
    co_return statusFromSystemctl(o);
}

/* What a change made through pkexec came to: pkexec's 126 is the user's
 * refusal; otherwise the program's own words, or `fallback` when it gave
 * none. */
static ServiceChange changeMadeBy(const ProcessOutcome &o, const QString &fallback)
{
    ServiceChange change;
    change.ok = o.started && !o.signaled && o.exitCode == 0;
    if (!change.ok) {
        change.code = o.started ? o.exitCode : -1;
        change.error = !o.started ? o.launchError
                       : o.exitCode == 126 ? QString::fromUtf8("User canceled.")
                       : !o.err.trimmed().isEmpty() ? QString::fromUtf8(o.err).trimmed()
                       : fallback;
    }
    return change;
}

QCoro::Task<ServiceChange> SystemdHelperService::administer(QStringList arguments)
{
    ServiceChange change;
    if (!managerRunning()) {
        change.error = QString::fromUtf8("systemd is not running");
        co_return change;
    }
    arguments.prepend(paths_.systemctl);
    const ProcessOutcome o = co_await runner_.run(paths_.pkexec, arguments);
    co_return changeMadeBy(o, QString::fromUtf8("systemctl failed"));
}

QCoro::Task<ServiceChange> SystemdHelperService::registerService()
{
    return administer({QString::fromUtf8("enable"), QString::fromUtf8("--now"), paths_.unit});
}

QCoro::Task<ServiceChange> SystemdHelperService::unregisterService()
{
    return administer({QString::fromUtf8("disable"), QString::fromUtf8("--now"), paths_.unit});
}

QCoro::Task<ServiceChange> SystemdHelperService::startDirectly()
{
    /* pkexec serves only a parent that waits for it (started detached it
     * refuses "dead parents"), so it is awaited: "--helper" returns once
     * the helper listens, which goes on on its own, and the status tells a
     * refusal or a helper that could not start (its reason on standard
     * error). pkexec runs the helper's program itself, so polkit asks for
     * the helper's own action; it clears the environment, so the
     * configuration is an argument. */
    QStringList arguments{paths_.helper, QString::fromUtf8("--helper")};
    if (!paths_.config.isEmpty())
        arguments << paths_.config;
    const ProcessOutcome o = co_await runner_.run(paths_.pkexec, arguments);
    co_return changeMadeBy(o, QString::fromUtf8("%1 could not start the helper").arg(paths_.pkexec));
}

