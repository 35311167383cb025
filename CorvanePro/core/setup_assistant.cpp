/*
 * Keeps a cached picture of the privileged helper, the user's right to reach it, and FUSE, and
 * signals the views when part of it changes. Construction reads the group, membership and FUSE at
 * once, but the helper's state stays "unknown" until a refresh has run. The refresh turns the
 * service's status into a word; a set-up registers the helper and ends in the same refresh. Disk
 * access is derived from state, root and membership, so whatever changes one of these compares it
 * before and after.
 */
#include "setup_assistant.h"

#include "extension_probe.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

bool sessionInGroup(const QString &name)
{
    if (name.isEmpty())
        return false;
    const QByteArray local = name.toLocal8Bit();
    const struct group *g = ::getgrnam(local.constData());
    if (!g)
        return false;
    // Tested apart from the list below because POSIX leaves open whether getgroups includes the
    // effective group.
    if (::getegid() == g->gr_gid)
        return true;
    const int n = ::getgroups(0, nullptr);
    if (n <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    const int got = ::getgroups(n, groups.data());
    for (int i = 0; i < got; i++)
        if (groups[static_cast<size_t>(i)] == g->gr_gid)
            return true;
    return false;
}

QByteArray readSmall(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // Reads at most 4 << 20 = 4194304 bytes; an unreadable file gives empty text, the same as an
    // empty one.
    return f.read(4 << 20);
}

} // namespace

SetupAssistant::SetupAssistant(HelperClient &client, HelperService &service, SettingsStore &defaults, Options options,
                               QObject *parent)
    : QObject(parent), client_(client), service_(service), defaults_(defaults),
      options_(std::move(options)), state_(QStringLiteral("unknown"))
{
    root_ = options_.root.value_or(::geteuid() == 0);
    // Must be set before refreshMachine below, which calls it.
    if (!options_.inGroup)
        options_.inGroup = sessionInGroup;
    problem_ = client_.lastHelperRegistrationError();
    refreshMachine();
}

QString SetupAssistant::statusWord(int serviceStatus, bool helperInstalled, bool helperListening)
{
    // The two flags count only without a service manager. There a listening socket wins: not
    // installed but listening still gives "enabled".
    if (serviceStatus != kHelperNoServiceManager)
        return HelperClient::statusText(serviceStatus);
    if (helperListening)
        return QStringLiteral("enabled");
    return helperInstalled ? QStringLiteral("not registered") : QStringLiteral("not found");
}

bool SetupAssistant::tableListens(const QByteArray &table, const QString &path)
{
    return socketTableListens(table, path);
}

QString SetupAssistant::configuredGroup(const QByteArray &configText)
{
    return helperConfigValue(configText, "app-group");
}

bool SetupAssistant::helperListening() const
{
    return helperSocketListening(options_.socket, options_.socketTable);
}

void SetupAssistant::setState(const QString &state)
{
    if (state == state_)
        return;
    // Read before state_ changes, since diskAccess() is computed from it; read later, the
    // comparison below would see no difference.
    const bool access = diskAccess();
    state_ = state;
    emit helperStateChanged();
    if (access != diskAccess())
        emit diskAccessChanged();
}

void SetupAssistant::setProblem(const QString &problem)
{
    if (problem == problem_)
        return;
    problem_ = problem;
    emit helperProblemChanged();
}

QCoro::Task<> SetupAssistant::refreshHelperTask()
{
    if (refreshing_)
        co_return;
    refreshing_ = true;
    const int status = co_await service_.status();
    const bool installed = QFileInfo(options_.helperProgram).isExecutable();
    // The && keeps the socket table from being read when a service manager answers for the helper.
    setState(statusWord(status, installed, status == kHelperNoServiceManager && helperListening()));
    setProblem(client_.lastHelperRegistrationError());
    refreshing_ = false;
}

QCoro::Task<> SetupAssistant::setUpHelperTask()
{
    if (settingUp_)
        co_return;
    settingUp_ = true;
    emit settingUpHelperChanged();
    /* a helper started directly is waited for until it listens */
    co_await client_.registerHelper();
    co_await refreshHelperTask();
    settingUp_ = false;
    emit settingUpHelperChanged();
}

/* A task nobody waits for goes on to its end by itself. */
void SetupAssistant::refreshHelper()
{
    QCoro::Task<> dropped = refreshHelperTask();
}

void SetupAssistant::setUpHelper()
{
    QCoro::Task<> dropped = setUpHelperTask();
}

void SetupAssistant::refreshMachine()
{
    const bool access = diskAccess();
    const QString group = configuredGroup(readSmall(options_.helperConfig));
    const bool member = options_.inGroup(group);
    bool changed = group != group_ || member != inGroup_;
    // Both members are stored before the signal, so a slot that reads them gets the new values.
    group_ = group;
    inGroup_ = member;
    if (changed || access != diskAccess())
        emit diskAccessChanged();

    bool fuse = false;
    struct stat st;
    const QByteArray device = options_.fuseDevice.toLocal8Bit();
    // Opening for reading and writing tests this user's permission as well as the device; the
    // descriptor is closed at once.
    if (::stat(device.constData(), &st) == 0 && S_ISCHR(st.st_mode)) {
        const int fd = ::open(device.constData(), O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            for (const QString &p : options_.fusermountPrograms)
                fuse = fuse || QFileInfo(p).isExecutable();
        }
    }
    if (fuse != fuse_) {
        fuse_ = fuse;
        emit fuseAvailableChanged();
    }
}

void SetupAssistant::enableExtension()
{
    const QVariant now = defaults_.value(QLatin1String(kExtensionEnabledKey));
    // Only a stored bool true counts as done; a value of another type, such as the text "true", is
    // written again as a bool.
    if (now.typeId() == QMetaType::Bool && now.toBool())
        return;
    defaults_.setValue(QLatin1String(kExtensionEnabledKey), true);
    emit extensionSettingChanged();
}
