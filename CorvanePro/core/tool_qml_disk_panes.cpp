/*
 * tool_qml_disk_panes.cpp -- the entry points the format, partition,
 * rescue and clone panes and the resize sheet call from QML.
 *
 * The views know disks and drives by name only. Each entry point looks the
 * name up in the controller's own lists (the drive model's tool disks, its
 * drive list) at the moment of the call, starts the run and returns; a
 * name that is not listed starts nothing. Progress and outcome reach the
 * views through the published properties, as for every other run.
 */
#include "tool_center.h"

#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QVariantMap>

#include <concepts>

namespace {

void detachTask(QCoro::Task<> &&task)
{
    QCoro::Task<> dropped = std::move(task);
}

std::optional<DiskInfo> listedDisk(ToolDrives &drives, const QString &bsdName)
{
    if (bsdName.isEmpty())
        return std::nullopt;
    for (const DiskInfo &d : drives.toolDisks())
        if (d.bsdName == bsdName)
            return d;
    return std::nullopt;
}

/* A file URL or a plain path as a local path; "" for anything else. */
QString localPathOf(const QString &text)
{
    if (text.isEmpty())
        return {};
    const QUrl url(text);
    if (url.isLocalFile())
        return url.toLocalFile();
    if (text.startsWith(QLatin1Char('/')))
        return text;
    return {};
}

/* The one request a measuring sheet listens to. */
class ResizeMeasure : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    /* Always after the caller has had the request and connected to it. */
    void finish(const QVariant &limits)
    {
        QMetaObject::invokeMethod(
            this, [this, limits] {
                emit measured(limits);
                deleteLater();
            },
            Qt::QueuedConnection);
    }
signals:
    void measured(const QVariant &limits);
};

/* The controller's resize runs, on the partition's description. */
QCoro::Task<> measureInto(ToolCenter &tools, PartitionSlice part, QPointer<ResizeMeasure> request)
{
    QVariant answer;
    const auto limits = co_await tools.measureResize(part.info);
    if (limits)
        answer = QVariantMap{{QStringLiteral("minimum"), qint64(limits->minimum)},
                             {QStringLiteral("current"), qint64(limits->current)},
                             {QStringLiteral("maximum"), qint64(limits->maximum)}};
    if (request)
        request->finish(answer);
}

QCoro::Task<> resizeWith(ToolCenter &tools, PartitionSlice part, qint64 size, std::optional<FileSystemChoice> choice,
                         QString name)
{
    co_await tools.resize(part.info, size, choice, name);
}

} // namespace

void ToolCenter::cloneDisk(const QString &source, const QString &destination, const QString &image, bool verify)
{
    const std::optional<DiskInfo> from = listedDisk(drives_, source);
    if (!from)
        return;
    if (!destination.isEmpty()) {
        const std::optional<DiskInfo> onto = listedDisk(drives_, destination);
        if (onto)
            detachTask(clone(*from, onto, std::nullopt, verify));
        return;
    }
    const QString path = localPathOf(image);
    if (!path.isEmpty())
        detachTask(clone(*from, std::nullopt, path, verify));
}

bool ToolCenter::holdsSystemDisk(const QString &bsdName) const
{
    return holdsSystem(bsdName);
}

QStringList ToolCenter::fileSystemChoiceNames() const
{
    QStringList out;
    for (FileSystemChoice c : availableFileSystemChoices())
        out << rawValue(c);
    return out;
}

QObject *ToolCenter::measureResizeFor(const QString &bsdName)
{
    auto *request = new ResizeMeasure(this);
    const std::optional<DiskInfo> disk = listedDisk(drives_, bsdName);
    if (!disk) {
        request->finish(QVariant());
        return request;
    }
    detachTask(measureInto(*this, PartitionSlice{*disk}, QPointer<ResizeMeasure>(request)));
    return request;
}

void ToolCenter::resizePartition(const QString &bsdName, qint64 newSize, const QString &choice, const QString &name)
{
    const std::optional<DiskInfo> disk = listedDisk(drives_, bsdName);
    if (!disk || newSize <= 0)
        return;
    detachTask(resizeWith(*this, PartitionSlice{*disk}, newSize, fileSystemChoiceFromRaw(choice), name));
}

#include "tool_qml_disk_panes.moc"
