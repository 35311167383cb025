/*
 * disk_control.cpp -- UDisks2 over the system bus, fusermount3 for our own
 * mounts.
 */
#include "disk_control.h"

#include "process_runner.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QStandardPaths>
#include <QCoro/QCoroDBusPendingCall>
#include <QCoro/QCoroTimer>

#include <climits>

namespace {

// Each message below goes to this bus name, either at the manager's fixed object path or at an
// object path the service itself returned.
const QString kService = QStringLiteral("org.freedesktop.UDisks2");

/* A reply, or the dissent its error stands for. */
struct Answer {
    // Kept for an error as well, since withWords takes the service's message from it; its
    // arguments are a result only while dissent is empty.
    QDBusMessage reply;
    // Empty means the call succeeded, which is also how the public methods report success, so
    // several of them return this field unchanged.
    std::optional<DiskDissent> dissent;
};

/* timeoutMs: INT_MAX for none (a check of a large disk takes its time) */
QCoro::Task<Answer> call(QDBusMessage message, int timeoutMs = 120000)
{
    // The call is sent without blocking, and the coroutine is suspended until the reply arrives,
    // so the event loop keeps running. The default limit of 120000 ms is two minutes; a call that
    // exceeds it also ends in an error message, whose name matches no special case and so becomes
    // DiskStatus::error.
    QDBusPendingCall pending = QDBusConnection::systemBus().asyncCall(message, timeoutMs);
    co_await pending;
    Answer a;
    a.reply = pending.reply();
    if (a.reply.type() == QDBusMessage::ErrorMessage)
        a.dissent = dissentOfUDisksError(a.reply.errorName());
    co_return a;
}

// The UDisks2 methods called with this take a map of options as their last argument. It is part of
// the signature, so it has to be sent even when there is nothing to ask for.
QVariantMap noOptions()
{
    return QVariantMap();
}

// Reads one property through the standard Properties interface. Any failure gives an invalid
// QVariant, which converts to false, an empty string or an empty path, so most callers need no
// separate error branch; powerOff uses the validity itself to learn whether the object has an
// interface.
QCoro::Task<QVariant> getProperty(const QString &object, const QString &interface, const QString &name)
{
    QDBusMessage m = QDBusMessage::createMethodCall(kService, object, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                    QStringLiteral("Get"));
    m << interface << name;
    Answer a = co_await call(m);
    if (a.dissent || a.reply.arguments().isEmpty())
        co_return QVariant();
    // Get answers with a D-Bus variant, which Qt delivers as a QDBusVariant around the value, so
    // it is unwrapped once here.
    co_return qvariant_cast<QDBusVariant>(a.reply.arguments().at(0)).variant();
}

// Used both when a device resolves to no object and when the service says that the object or
// method is unknown.
DiskDissent gone()
{
    return DiskDissent{DiskStatus::notFound, QString()};
}

/* A method of the volume's file system (Mount, Unmount), with no options. */
QCoro::Task<std::optional<DiskDissent>> callFilesystem(QString devicePath, QString method)
{
    // The path is resolved again for each request, so no object path is held from one request to
    // the next. Both parameters are values because they are needed after a suspension, when a
    // caller's temporaries may be gone.
    std::optional<QString> object = co_await udisksBlockObject(devicePath);
    if (!object)
        co_return gone();
    QDBusMessage m = QDBusMessage::createMethodCall(kService, *object, QStringLiteral("org.freedesktop.UDisks2.Filesystem"),
                                                    method);
    m << noOptions();
    Answer a = co_await call(m);
    // Only the refusal is passed on; the mount point that Mount answers with is dropped.
    co_return a.dissent;
}

} // namespace

QCoro::Task<std::optional<QString>> udisksBlockObject(const QString &devicePath)
{
    QDBusMessage m = QDBusMessage::createMethodCall(kService, QStringLiteral("/org/freedesktop/UDisks2/Manager"),
                                                    QStringLiteral("org.freedesktop.UDisks2.Manager"),
                                                    QStringLiteral("ResolveDevice"));
    // ResolveDevice takes a description of the device as a map; here it holds the path alone.
    QVariantMap device;
    device.insert(QStringLiteral("path"), devicePath);
    m << device << noOptions();
    Answer a = co_await call(m);
    if (a.dissent || a.reply.arguments().isEmpty())
        co_return std::nullopt;
    QList<QDBusObjectPath> paths;
    // The array of object paths arrives still marshalled, so it is read out of the QDBusArgument
    // by hand. An empty array is a valid answer, meaning that no device matched, and gives none
    // just as a failed call does.
    a.reply.arguments().at(0).value<QDBusArgument>() >> paths;
    if (paths.isEmpty())
        co_return std::nullopt;
    co_return paths.first().path();
}

DiskDissent dissentOfUDisksError(const QString &errorName)
{
    const QString prefix = QStringLiteral("org.freedesktop.UDisks2.Error.");
    if (errorName == prefix + QLatin1String("DeviceBusy"))
        return {DiskStatus::busy, QString()};
    if (errorName == prefix + QLatin1String("NotMounted"))
        return {DiskStatus::notMounted, QString()};
    // A prefix test, because UDisks2 has several such errors: NotAuthorized,
    // NotAuthorizedCanObtain and NotAuthorizedDismissed all become notPermitted.
    if (errorName.startsWith(prefix + QLatin1String("NotAuthorized")))
        return {DiskStatus::notPermitted, QString()};
    // An object that lacks the called interface can answer UnknownMethod, so notFound covers a
    // missing interface as well as a missing device. checkAndRepair gives this status another
    // meaning for its manager calls.
    if (errorName == QLatin1String("org.freedesktop.DBus.Error.UnknownObject") ||
        errorName == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod"))
        return gone();
    return {DiskStatus::error, QString()};
}

QCoro::Task<std::optional<DiskDissent>> LinuxDiskControl::unmount(DiskInfo volume)
{
    // Without a mount path there is nothing to undo, so neither fusermount nor the service is
    // asked.
    if (!volume.mountPath)
        co_return DiskDissent{DiskStatus::notMounted, QString()};
    if (volume.mountType == QLatin1String("fuse.corvane")) {
        /* Our own FUSE mount: its owner may end it without asking anyone. */
        QtProcessRunner runner;
        // An absolute path is taken as it stands; a bare name such as the default is looked up in
        // PATH.
        QString program = fusermount.startsWith(QLatin1Char('/')) ? fusermount : QStandardPaths::findExecutable(fusermount);
        QStringList arguments;
        arguments << QString::fromLatin1("-u") << *volume.mountPath;
        ProcessOutcome o = co_await runner.run(program, arguments);
        if (!o.started)
            co_return DiskDissent{DiskStatus::error, QString()};
        // The exit code counts only when the process was not ended by a signal.
        if (!o.signaled && o.exitCode == 0)
            co_return std::nullopt;
        // The exit code tells only success from failure, so the reason is read from the error
        // output, in lower case to match either spelling. For example, "Device or resource busy"
        // contains "busy" and gives DiskStatus::busy; text that matches nothing ends as
        // DiskStatus::error.
        const QByteArray why = o.err.toLower();
        if (why.contains("busy"))
            co_return DiskDissent{DiskStatus::busy, QString()};
        if (why.contains("not found in") || why.contains("not mounted"))
            co_return DiskDissent{DiskStatus::notMounted, QString()};
        if (why.contains("permission") || why.contains("not permitted"))
            co_return DiskDissent{DiskStatus::notPermitted, QString()};
        co_return DiskDissent{DiskStatus::error, QString()};
    }
    /* never forced; the call is made before it is awaited (GCC 12 loses
     * track of a value argument made inside a co_await expression) */
    QCoro::Task<std::optional<DiskDissent>> unmounting = callFilesystem(volume.devicePath, QStringLiteral("Unmount"));
    co_return co_await std::move(unmounting);
}

QCoro::Task<std::optional<DiskDissent>> LinuxDiskControl::mount(DiskInfo volume)
{
    // The task is named before it is awaited, for the compiler reason given in unmount.
    QCoro::Task<std::optional<DiskDissent>> mounting = callFilesystem(volume.devicePath, QStringLiteral("Mount"));
    co_return co_await std::move(mounting);
}

QCoro::Task<std::optional<DiskDissent>> LinuxDiskControl::checkAndRepair(DiskInfo volume)
{
    std::optional<QString> object = co_await udisksBlockObject(volume.devicePath);
    if (!object)
        co_return gone();
    // IdType is the type found by probing the device, such as "vfat". It is empty when nothing was
    // recognised or the property could not be read, and either way no checker can be chosen.
    const QString type = (co_await getProperty(*object, QStringLiteral("org.freedesktop.UDisks2.Block"),
                                                QStringLiteral("IdType")))
                             .toString();
    if (type.isEmpty())
        co_return DiskDissent{DiskStatus::unsupported, QString()};
    /* whether the system has the checker for this type (and the tool it needs) */
    for (const char *can : {"CanCheck", "CanRepair"}) {
        // Both questions are asked before the disk is touched, so a type that can be checked but
        // not repaired is refused without starting a check.
        QDBusMessage m = QDBusMessage::createMethodCall(kService, QStringLiteral("/org/freedesktop/UDisks2/Manager"),
                                                        QStringLiteral("org.freedesktop.UDisks2.Manager"),
                                                        QLatin1String(can));
        m << type;
        Answer a = co_await call(m);
        // These calls go to the manager and not to the volume, so notFound here means that the
        // method is unknown, not that the disk is gone; it is reported as unsupported. Other
        // refusals pass unchanged.
        if (a.dissent)
            co_return a.dissent->status == DiskStatus::notFound ? DiskDissent{DiskStatus::unsupported, QString()}
                                                                 : *a.dissent;
        // Stays false when the reply has no arguments, which then counts as unsupported.
        bool available = false;
        if (!a.reply.arguments().isEmpty()) {
            // The answer is a structure of a flag and the name of a missing tool. The fields have
            // to be read in that order; the name is not passed on.
            const QDBusArgument answer = a.reply.arguments().at(0).value<QDBusArgument>();
            QString utility;
            answer.beginStructure();
            answer >> available >> utility;
            answer.endStructure();
        }
        if (!available)
            co_return DiskDissent{DiskStatus::unsupported, QString()};
    }
    const QString filesystem = QStringLiteral("org.freedesktop.UDisks2.Filesystem");
    QDBusMessage check = QDBusMessage::createMethodCall(kService, *object, filesystem, QStringLiteral("Check"));
    check << noOptions();
    Answer checked = co_await call(check, INT_MAX);
    if (checked.dissent)
        co_return checked.dissent;
    // False is not an error of the call: it means the check ran and found damage, and only then
    // does the repair below start.
    if (!checked.reply.arguments().isEmpty() && checked.reply.arguments().at(0).toBool())
        co_return std::nullopt; /* consistent */
    QDBusMessage repair = QDBusMessage::createMethodCall(kService, *object, filesystem, QStringLiteral("Repair"));
    repair << noOptions();
    Answer repaired = co_await call(repair, INT_MAX);
    if (repaired.dissent)
        co_return repaired.dissent;
    // The repair can run without an error and still leave damage, which it reports as false. A
    // reply with no value is treated the same way, so success is reported only on an explicit
    // true.
    if (repaired.reply.arguments().isEmpty() || !repaired.reply.arguments().at(0).toBool())
        co_return DiskDissent{DiskStatus::notRepaired, QString()};
    co_return std::nullopt;
}

QCoro::Task<std::optional<DiskDissent>> LinuxDiskControl::powerOff(DiskInfo wholeDisk)
{
    std::optional<QString> object = co_await udisksBlockObject(wholeDisk.devicePath);
    if (!object)
        co_return gone();
    const QString loopInterface = QStringLiteral("org.freedesktop.UDisks2.Loop");
    // Only loop devices have the Loop interface, so a readable BackingFile marks one; its value is
    // not used. This comes before the drive lookup because a loop device is detached with Delete
    // and not powered off.
    QVariant backing = co_await getProperty(*object, loopInterface, QStringLiteral("BackingFile"));
    if (backing.isValid()) {
        QDBusMessage m = QDBusMessage::createMethodCall(kService, *object, loopInterface, QStringLiteral("Delete"));
        m << noOptions();
        Answer a = co_await call(m);
        co_return a.dissent;
    }
    QVariant drive = co_await getProperty(*object, QStringLiteral("org.freedesktop.UDisks2.Block"), QStringLiteral("Drive"));
    const QString drivePath = qvariant_cast<QDBusObjectPath>(drive).path();
    // The service gives "/" for a block device that belongs to no drive, and a failed read gives
    // an empty path. Neither can be sent a drive request.
    if (drivePath.isEmpty() || drivePath == QLatin1String("/"))
        co_return gone();
    const QString driveInterface = QStringLiteral("org.freedesktop.UDisks2.Drive");
    // When the property is false or cannot be read, the request falls back to Eject.
    QVariant canPowerOff = co_await getProperty(drivePath, driveInterface, QStringLiteral("CanPowerOff"));
    QDBusMessage m = QDBusMessage::createMethodCall(kService, drivePath, driveInterface,
                                                    canPowerOff.toBool() ? QStringLiteral("PowerOff")
                                                                         : QStringLiteral("Eject"));
    m << noOptions();
    Answer a = co_await call(m);
    co_return a.dissent;
}

namespace {

/* A table just written or changed is described by the service a moment
 * later, and a busy machine may have probed the disk while the table was
 * half written (the service then names the protective MBR of a GPT disk).
 * Waits for one of the wanted types, asking the service once to probe the
 * disk again when the first look stays wrong; gives the last type seen. */
QCoro::Task<QString> awaitTableType(QString object, QStringList wanted)
{
    const QString tableInterface = QStringLiteral("org.freedesktop.UDisks2.PartitionTable");
    const QString typeName = QStringLiteral("Type");
    QString table;
    // At most 300 looks with 100 ms between them, so about 30 seconds plus the time of the calls
    // themselves.
    for (int i = 0; i < 300; i++) {
        const QVariant now = co_await getProperty(object, tableInterface, typeName);
        // Empty as long as the service shows no partition table on the object, which counts as one
        // more wrong look.
        table = now.toString();
        if (wanted.contains(table))
            break;
        // Reached after 20 pauses of 100 ms, about two seconds in, and only once. The answer to
        // the rescan is ignored, since the following looks show whether it helped.
        if (i == 20) {
            QDBusMessage rescan = QDBusMessage::createMethodCall(kService, object, QStringLiteral("org.freedesktop.UDisks2.Block"),
                                                                 QStringLiteral("Rescan"));
            rescan << noOptions();
            co_await call(rescan);
        }
        co_await QCoro::sleepFor(std::chrono::milliseconds(100));
    }
    // After a timeout this is a type that was not wanted, or empty, so a caller that depends on
    // the type has to compare it.
    co_return table;
}

/* The dissent of a reply, with UDisks2's own words kept to be shown. */
std::optional<DiskDissent> withWords(const Answer &a)
{
    if (!a.dissent)
        return std::nullopt;
    // Works on a copy, so the status stays as mapped and only the text is added. Requests that
    // return their dissent without this step leave statusString empty.
    DiskDissent d = *a.dissent;
    d.statusString = a.reply.errorMessage().trimmed();
    return d;
}

} // namespace

QCoro::Task<std::optional<DiskDissent>> LinuxDiskControl::format(DiskInfo block, QString type, QString label)
{
    std::optional<QString> object = co_await udisksBlockObject(block.devicePath);
    if (!object)
        co_return gone();
    QDBusMessage m = QDBusMessage::createMethodCall(kService, *object, QStringLiteral("org.freedesktop.UDisks2.Block"),
                                                    QStringLiteral("Format"));
    QVariantMap options;
    // A partition table has no label and no partition entry of its own, so both options are sent
    // only for a file system. The second one has the entry in the surrounding table changed to
    // suit the new file system.
    if (type != QLatin1String("gpt") && type != QLatin1String("dos")) {
        options.insert(QStringLiteral("label"), label);
        options.insert(QStringLiteral("update-partition-type"), true);
    }
    m << type << options;
    Answer a = co_await call(m);
    // Options were filled only for a file system, so a non-empty map ends the request here, with
    // none on success. Only a newly written table goes on to the wait.
    if (a.dissent || !options.isEmpty())
        co_return withWords(a);
    /* The service describes the new table a moment later; partitions can
     * be added once it does. */
    const QStringList wanted{type};
    // Despite its name this is the object path of the disk, not a table type.
    const QString table = *object;
    // The result is not examined: the table was written, so format reports success even if the
    // service has not described it in time. createPartition waits again on its own.
    co_await awaitTableType(table, wanted);
    co_return std::nullopt;
}

QCoro::Task<std::optional<DiskDissent>> LinuxDiskControl::createPartition(DiskInfo wholeDisk, qint64 offset,
                                                                          qint64 size, QString partitionType,
                                                                          QString fsType, QString label)
{
    std::optional<QString> object = co_await udisksBlockObject(wholeDisk.devicePath);
    if (!object)
        co_return gone();
    const QString tableInterface = QStringLiteral("org.freedesktop.UDisks2.PartitionTable");
    const QStringList tables{QStringLiteral("gpt"), QStringLiteral("dos")};
    const QString diskObject = *object;
    // Either kind of table ends the wait. If neither shows up, the request is still sent and the
    // service decides.
    const QString table = co_await awaitTableType(diskObject, tables);
    // The arguments have to match the method's signature: offset and size as unsigned 64-bit
    // numbers, the partition's type and name (both left empty), the partition's options, then the
    // file system type and its options.
    QDBusMessage m = QDBusMessage::createMethodCall(kService, *object, tableInterface,
                                                    QStringLiteral("CreatePartitionAndFormat"));
    QVariantMap options;
    // Only an MBR table distinguishes primary, extended and logical partitions, so a GPT disk gets
    // no such option.
    if (table == QLatin1String("dos"))
        options.insert(QStringLiteral("partition-type"), QStringLiteral("primary"));
    QVariantMap formatOptions;
    formatOptions.insert(QStringLiteral("label"), label);
    /* The type is set in a second step: creating a partition with a type
     * has the whole table read again, which drops the new partition's
     * device on kernels that learn of partitions only as they are added. */
    m << QVariant::fromValue(qulonglong(offset)) << QVariant::fromValue(qulonglong(size)) << QString() << QString()
      << options << fsType << formatOptions;
    Answer a = co_await call(m);
    if (a.dissent || a.reply.arguments().isEmpty())
        co_return withWords(a);
    // The reply names the new partition's object, so the second step can address it without
    // resolving a device path.
    const QString partition = qvariant_cast<QDBusObjectPath>(a.reply.arguments().at(0)).path();
    // With no type requested, the partition keeps the one the service gave it.
    if (partitionType.isEmpty() || partition.isEmpty())
        co_return std::nullopt;
    QDBusMessage t = QDBusMessage::createMethodCall(kService, partition, QStringLiteral("org.freedesktop.UDisks2.Partition"),
                                                    QStringLiteral("SetType"));
    // Lower case gives one spelling for both kinds of type: a GUID in capitals is converted, and
    // "0x0C" becomes "0x0c".
    t << partitionType.toLower() << noOptions();
    Answer typed = co_await call(t);
    // By now the partition and its file system exist, so a dissent from this step means that only
    // the type was not set; nothing is rolled back.
    co_return withWords(typed);
}

QCoro::Task<std::optional<DiskDissent>> LinuxDiskControl::deletePartition(DiskInfo partition)
{
    std::optional<QString> object = co_await udisksBlockObject(partition.devicePath);
    if (!object)
        co_return gone();
    // Delete is called on the partition's own object, not on the disk that holds the table.
    QDBusMessage m = QDBusMessage::createMethodCall(kService, *object, QStringLiteral("org.freedesktop.UDisks2.Partition"),
                                                    QStringLiteral("Delete"));
    m << noOptions();
    Answer a = co_await call(m);
    co_return withWords(a);
}
