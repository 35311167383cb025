/*
 * helper_tool_runner.cpp -- one veskal command line with administrator
 * rights: the side files, the request rule, the two roads, the poll
 * (see helper_tool_runner.h).
 *
 * Roads. The helper first (registered, the user authenticated unless the
 * run already did); pkexec with an argument vector only when the helper
 * is not registered or enabled, keeps answering that it was replaced
 * ("corvane-helper-restart") or cannot be reached. A refusal by the
 * helper is returned as it is and never tried as administrator: the
 * helper's own request rule was applied here before either road, so the
 * administrator road can run nothing the helper would refuse.
 *
 * Side files, named "corvane-<kind>-<UUID>" in the runtime folder: the
 * progress file (always), the cancel file (stoppable runs) and the
 * caller's map file with its ".info" companion. veskal writes each through
 * "<name>.tmp" and a rename; all of them, the ".tmp" names included, are
 * removed when the run ends, however it ends.
 */
#include "helper_tool_runner.h"

#include "app_clock.h"
#include "command_runner.h"
#include "helper_client.h"
#include "texts.h"
#include "tool_center_config.h"
#include "tool_drives.h"
#include "tool_new_volumes.h"
#include "user_authority.h"
#include "veskal_request_rule.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

#include <cmath>
#include <string>
#include <vector>

namespace {

/* This file's texts; French and Spanish in the catalogue under "ToolHelperRun". */
struct ToolHelperRunText {
    Q_DECLARE_TR_FUNCTIONS(ToolHelperRun)
};


const int kMapCells = 1600;
const char kUnreachable[] = "corvane-helper-unreachable";
const char kRestart[] = "corvane-helper-restart";

QString missingToolText()
{
    return ToolHelperRunText::tr("The helper tool is missing from the app. Reinstall the app.");
}

std::optional<QByteArray> readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return f.readAll();
}

/* The companion's two numbers: the bytes the map shows, of how many. */
std::optional<QPair<qint64, qint64>> readCoverage(const QString &path)
{
    std::optional<QByteArray> bytes = readFile(path);
    if (!bytes)
        return std::nullopt;
    const QString text = QString::fromUtf8(*bytes);
    QList<qint64> numbers;
    for (const QString &piece : text.split(QRegularExpression(QStringLiteral("[ \\t\\r\\n]+")), Qt::SkipEmptyParts)) {
        bool ok = false;
        qint64 n = piece.toLongLong(&ok, 10);
        if (ok)
            numbers << n;
    }
    if (numbers.size() != 2 || numbers[1] <= 0)
        return std::nullopt;
    return QPair<qint64, qint64>(numbers[0], numbers[1]);
}

void removeSideFile(const QString &path)
{
    QFile::remove(path);
    QFile::remove(path + QStringLiteral(".tmp"));
}

QString withoutTrailingSlashes(QString folder)
{
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return folder;
}

std::vector<std::string> utf8(const QStringList &list)
{
    std::vector<std::string> out;
    for (const QString &s : list)
        out.push_back(s.toStdString());
    return out;
}

} // namespace

HelperToolRunner::HelperToolRunner(ToolRun &publisher, ToolDrives &drives, HelperClient &helper,
                                   CommandRunner &commands, UserAuthority &authority, AppClock &clock,
                                   const ToolCenterConfig &config, QObject *parent)
    : QObject(parent), publisher_(publisher), drives_(drives), helper_(helper), commands_(commands),
      authority_(authority), clock_(clock), veskalPath_(config.veskalPath),
      runtimeFolder_(withoutTrailingSlashes(config.runtimeFolder)), disks_(config.disks)
{
}

#define SETTER(name, type, field, signal)                                                                    \
    void HelperToolRunner::name(type v)                                                                      \
    {                                                                                                        \
        if (field == v)                                                                                      \
            return;                                                                                          \
        field = v;                                                                                           \
        Q_EMIT signal();                                                                                     \
    }

SETTER(setNeedsApproval, bool, needsApproval_, needsApprovalChanged)
SETTER(setProblem, const QString &, problem_, problemChanged)
SETTER(setStoppable, bool, stoppable_, stoppableChanged)
SETTER(setCarveMap, const QByteArray &, carveMap_, carveMapChanged)
SETTER(setWipeMap, const QByteArray &, wipeMap_, wipeMapChanged)
SETTER(setWipeStarted, std::optional<QDateTime>, wipeStarted_, wipeStartedChanged)

#undef SETTER

void HelperToolRunner::clearHints()
{
    setNeedsApproval(false);
    setProblem(QString());
}

bool HelperToolRunner::requestStop()
{
    if (!cancelFile_)
        return false;
    QFile f(*cancelFile_);
    if (f.open(QIODevice::WriteOnly))
        f.close();
    return true;
}

QString HelperToolRunner::sideFile(const QString &kind) const
{
    return runtimeFolder_ + QStringLiteral("/corvane-") + kind + QLatin1Char('-') +
           QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

HelperRun HelperToolRunner::wipingRun(const QStringList &arguments, const QString &reason) const
{
    HelperRun run;
    run.arguments = arguments;
    run.reason = reason;
    run.mapFile = sideFile(QStringLiteral("map"));
    run.wipeMap = true;
    run.stoppable = true;
    return run;
}

QString HelperToolRunner::requestRefusal(const QStringList &arguments) const
{
    std::string why;
    if (veskal_request_allowed(utf8(arguments), runtimeFolder_.toStdString().c_str(), disks_, &why))
        return QString();
    return QString::fromStdString(why);
}

QCoro::Task<CommandResult> HelperToolRunner::runHelperTool(HelperRun run, ToolRun *target)
{
    const QFileInfo exe(veskalPath_);
    if (!exe.isFile() || !exe.isExecutable())
        co_return CommandResult{-1, QString(), missingToolText()};

    /* Hints of an earlier run do not describe this one. */
    clearHints();

    const QString progressFile = sideFile(QStringLiteral("progress"));
    const QString cancelFile = sideFile(QStringLiteral("cancel"));
    QStringList options{QStringLiteral("--progress"), progressFile};
    if (run.stoppable)
        options << QStringLiteral("--cancel") << cancelFile;
    if (!run.mapFile.isEmpty())
        options << QStringLiteral("--map") << run.mapFile << QStringLiteral("--map-cells")
                << QString::number(kMapCells);

    /* The helper's rule, before either road. */
    const QStringList request = options + run.arguments;
    QString refusal = requestRefusal(request);
    if (refusal.isEmpty() && run.administratorArguments) {
        /* The administrator's words may differ only where the helper's
         * request hands over the open image file: there they name it. */
        const QStringList &admin = *run.administratorArguments;
        bool same = admin.size() == run.arguments.size();
        for (qsizetype i = 0; same && i < admin.size(); i++) {
            if (run.arguments[i] == QLatin1String("fd:3"))
                same = QFileInfo(admin[i]).isAbsolute() && QFileInfo(admin[i]).isFile();
            else
                same = admin[i] == run.arguments[i];
        }
        if (!same)
            refusal = QString::fromUtf8(VESKAL_REFUSED_TEXT);
    }
    if (!refusal.isEmpty())
        co_return CommandResult{-1, QString(), helperTextWithKernelName(refusal, disks_)};

    /* On the administrator road veskal opens what it is given: the disks'
     * names, which only the helper resolves, become the devices they stand
     * for, resolved as the helper resolves them. */
    QStringList administratorArguments = run.administratorArguments.value_or(run.arguments);
    for (QString &argument : administratorArguments) {
        std::string device;
        if (veskal_disk_external(disks_, argument.toUtf8().constData(), &device))
            argument = QString::fromStdString(device);
    }
    const QStringList administratorCommand = QStringList{exe.absoluteFilePath()} + options + administratorArguments;

    pollTarget_ = target ? target : &publisher_;
    pollTarget_->clearProgress();
    cancelFile_ = run.stoppable ? std::optional<QString>(cancelFile) : std::nullopt;
    setStoppable(run.stoppable);

    const HelperPoll poll{++runs_, progressFile, run.mapFile, run.wipeMap, run.carveMap, run.mapSink};
    poll_ = poll;
    pollTimer_ = new QTimer(this);
    pollTimer_->setInterval(run.mapFile.isEmpty() ? 350 : 100);
    connect(pollTimer_, &QTimer::timeout, this, [this, poll] { pollHelperFiles(poll); });
    pollTimer_->start();

    CommandResult result = co_await sendThroughRoads(run, options, administratorCommand);
    result.error = helperTextWithKernelName(result.error, disks_);
    finishHelperRun(poll, cancelFile);
    co_return result;
}

QCoro::Task<CommandResult> HelperToolRunner::sendThroughRoads(const HelperRun &run, const QStringList &options,
                                                        const QStringList &administratorCommand)
{
    const int registration = co_await helper_.registerHelper();
    setNeedsApproval(registration == 1);
    if (registration == 2) {
        /* the status, then the error, unless the error already opens with it
         * ("systemd is not running; ...") */
        const QString status = co_await helper_.helperStatusText();
        const QString error = helper_.lastHelperRegistrationError();
        setProblem(error.startsWith(status) ? error : status + QStringLiteral(". ") + error);
    } else
        setProblem(QString());
    if (registration != 0)
        co_return co_await commands_.runAsAdministrator(administratorCommand, run.reason);

    if (!run.authorised && !co_await authority_.authorizeUser(run.reason))
        co_return CommandResult{1, QString(), QStringLiteral("User canceled.")};

    /* send() waits out a replaced helper and restarts one that refuses. */
    CommandResult r = co_await helper_.send(options + run.arguments, run.imageFd);
    if (r.error.contains(QLatin1String(kRestart)) || r.error == QLatin1String(kUnreachable))
        r = co_await commands_.runAsAdministrator(administratorCommand, run.reason);
    co_return r;
}

void HelperToolRunner::finishHelperRun(const HelperPoll &poll, const QString &cancelFile)
{
    delete pollTimer_;
    pollTimer_ = nullptr;
    poll_.reset();
    setStoppable(false);
    cancelFile_.reset();
    removeSideFile(cancelFile);
    if (!poll.mapFile.isEmpty() && poll.mapSink) {
        const QString info = poll.mapFile + QStringLiteral(".info");
        std::optional<QByteArray> map = readFile(poll.mapFile);
        if (map && map->size() != kMapCells)
            map.reset();
        const HelperCoverage coverage = readCoverage(info);
        removeSideFile(info);
        removeSideFile(poll.mapFile);
        poll.mapSink(map, coverage, true);
    } else if (!poll.mapFile.isEmpty()) {
        const QString info = poll.mapFile + QStringLiteral(".info");
        removeSideFile(info);
        std::optional<QByteArray> map = readFile(poll.mapFile);
        if (map && map->size() == kMapCells) {
            if (poll.wipeMap)
                setWipeMap(*map);
            else if (poll.carveMap)
                setCarveMap(*map);
        }
        removeSideFile(poll.mapFile);
    }
    removeSideFile(poll.progressFile);
}

void HelperToolRunner::pollHelperFiles(const HelperPoll &poll)
{
    /* A tick of a run that has ended publishes nothing. */
    if (!poll_ || poll_->run != poll.run)
        return;
    if (!poll.mapFile.isEmpty()) {
        std::optional<QByteArray> map = readFile(poll.mapFile);
        if (map && map->size() == kMapCells) {
            const auto coverage = readCoverage(poll.mapFile + QStringLiteral(".info"));
            if (poll.mapSink) {
                poll.mapSink(map, coverage, false);
            } else if (poll.wipeMap) {
                if (!wipeStarted_)
                    setWipeStarted(clock_.now());
                setWipeMap(*map);
            } else if (poll.carveMap) {
                setCarveMap(*map);
            }
        }
    }
    if (std::optional<QByteArray> text = readFile(poll.progressFile)) {
        bool ok = false;
        const double value = QString::fromUtf8(*text).trimmed().toDouble(&ok);
        if (ok && std::isfinite(value) && pollTarget_)
            pollTarget_->setProgress(value);
    }
}

QCoro::Task<CommandResult> HelperToolRunner::writeNTFS(QString bsdName, QString name, bool authorised, ToolRun *target)
{
    /* The disk service may have mounted the placeholder. */
    co_await drives_.unmountDisk(bsdName, false);
    HelperRun run;
    run.arguments = {QStringLiteral("--erase"), QStringLiteral("/dev/r") + bsdName, QStringLiteral("format"), name};
    run.reason = newvolumes::formatReason();
    run.authorised = authorised;
    co_return co_await runHelperTool(run, target);
}
