/*
 * Sends tool requests to the privileged helper and keeps that helper registered or running. run()
 * and send() both go through runOnce(), which checks the secret, packs the arguments into a
 * dictionary, passes it to the channel and turns the reply or a failure into a CommandResult.
 * send() adds the retries and calls restartHelper() when the answer asks for it. registerHelper()
 * and restartHelper() work through the service manager where one runs and otherwise start the
 * helper directly; the reason for a failed registration stays in lastError_.
 */
#include "helper_client.h"

#include "veskal_request_rule.h"

#include <QDebug>

#include <cstring>
#include <memory>

using namespace std::chrono_literals;

namespace {
// helper_tool_runner.cpp keeps its own copies of this text and the next, and chooses the
// administrator road by them; a change here must be made there too.
const char kUnreachable[] = "corvane-helper-unreachable";
const char kRestart[] = "corvane-helper-restart";
const char kRefused[] = "does not accept this request";
const char kNoSecret[] = "veskal: the request needs a password but does not carry one";
// Settings key of the application path last registered. Under another key the stored path is not
// found, and an enabled helper is registered again.
const char kRegisteredFor[] = "helperRegisteredFor";
} // namespace

QString helperTextWithKernelName(const QString &text, const disks_config &disks)
{
    const QString prefix = QStringLiteral("veskal: ");
    const qsizetype end = text.indexOf(QString::fromUtf8(VESKAL_INTERNAL_TEXT));
    if (!text.startsWith(prefix) || end < 0)
        return text;
    // Cuts out what lies between prefix and refusal: with "/dev/rdisk4s1" the prefix takes 8
    // characters, end is 21, and mid(8, 13) gives the name.
    const QString given = text.mid(prefix.size(), end - prefix.size());
    std::string bare;
    disk_target target;
    if (!disk_bare_name(given.toStdString(), &bare) || disk_resolve(disks, bare, &target) != 0 ||
        target.device.empty())
        return text;
    return prefix + QString::fromStdString(target.device) + text.mid(end);
}

/* ---- the secret --------------------------------------------------------------------- */

HelperSecret::HelperSecret(const QString &text)
{
    QByteArray utf8 = text.toUtf8();
    // The length is passed explicitly, so a NUL inside the secret does not cut it short. The bytes
    // must be copied before the temporary is zeroed below.
    bytes_.assign(utf8.constData(), static_cast<size_t>(utf8.size()));
    std::memset(utf8.data(), 0, static_cast<size_t>(utf8.size()));
}

HelperSecret::HelperSecret(HelperSecret &&other) noexcept : bytes_(std::move(other.bytes_))
{
    other.wipe();
}

HelperSecret &HelperSecret::operator=(HelperSecret &&other) noexcept
{
    // Without this test, assigning a secret to itself would wipe it before the move.
    if (this != &other) {
        wipe();
        bytes_ = std::move(other.bytes_);
        other.wipe();
    }
    return *this;
}

// The zeros must be written before clear(), which sets the size to 0 and would leave the loop
// nothing to do. A second call, such as the destructor's after run(), finds an empty string and
// does nothing.
void HelperSecret::wipe()
{
    /* volatile, so the stores are not dropped as dead */
    volatile char *p = bytes_.data();
    for (size_t i = 0; i < bytes_.size(); i++)
        p[i] = 0;
    bytes_.clear();
}

/* ---- requests ----------------------------------------------------------------------- */

HelperClient::HelperClient(HelperChannel &channel, HelperService &service, SettingsStore &defaults,
                           AppClock &clock, QString appPath, QObject *parent)
    : QObject(parent), channel_(channel), service_(service), defaults_(defaults), clock_(clock),
      appPath_(std::move(appPath))
{
}

std::chrono::milliseconds HelperClient::timeoutFor(const QStringList &arguments)
{
    return arguments.contains(QString::fromUtf8("--progress")) ? kProgressRequestTimeout : kRequestTimeout;
}

bool HelperClient::helperNeedsRestart(const QString &error)
{
    return error.contains(QLatin1String(kRestart)) || error.contains(QLatin1String(kRefused));
}

// Takes references although it suspends: run() and send() hold the arguments and the secret by
// value in their own frames and await this call, so both outlive it.
QCoro::Task<CommandResult> HelperClient::runOnce(const QStringList &arguments, int imageFd,
                                                 const HelperSecret *secret)
{
    CommandResult result;
    // Counts UTF-8 bytes, not characters: 201 letters "é" make 402 bytes and are refused. A null
    // pointer means that no secret was given and passes.
    if (secret && (secret->bytes().empty() || secret->bytes().size() > static_cast<size_t>(kSecretMax))) {
        result.status = -1;
        result.error = QLatin1String(kNoSecret);
        co_return result;
    }
    auto request = std::make_shared<xpc_dictionary>();
    // Two arguments become n = 2, "a0" and "a1". The first failure turns built false, which ends
    // the loop and skips the steps after it.
    bool built = request->set_int64("n", arguments.size()) == 0;
    for (qsizetype i = 0; i < arguments.size() && built; i++) {
        /* "a0", "a1", ...; written so, GCC 12 at -O3 takes "a" + to_string
         * for an overlapping copy and warns (-Wrestrict) */
        std::string key = std::to_string(i);
        key.insert(key.begin(), 'a');
        built = request->set_string(key, arguments[i].toStdString()) == 0;
    }
    // Descriptor 0 is valid, so only a negative number means no image.
    if (built && imageFd >= 0 && request->set_fd("fd", imageFd) != 0) {
        /* A descriptor that cannot be duplicated: nothing to hand over. */
        result.status = -1;
        result.error = QString::fromUtf8("veskal: the request names an image file but does not carry one");
        co_return result;
    }
    if (built && secret)
        built = request->set_string("secret", secret->bytes()) == 0;
    if (!built) {
        /* An argument the framing cannot carry (a NUL byte): the helper
         * would refuse it. */
        result.status = -1;
        result.error = QString::fromUtf8("veskal: the helper does not accept this request");
        co_return result;
    }
    HelperExchange x = co_await channel_.exchange(std::move(request), timeoutFor(arguments));
    // Every channel failure gets the same text, and -EPERM differs only in the log. The text must
    // stand alone, since HelperToolRunner compares the whole error with it.
    if (x.result != 0) {
        if (x.result == -EPERM)
            qWarning("the helper's socket is not served by root; nothing was sent");
        result.status = -1;
        result.error = QLatin1String(kUnreachable);
        co_return result;
    }
    int64_t status = 0;
    x.reply.get_int64("status", &status);
    // Keeps the low 32 bits and reads them as signed, so 4294967295 and -1 both arrive as -1.
    result.status = static_cast<qint32>(static_cast<uint32_t>(static_cast<uint64_t>(status)));
    if (const std::string *out = x.reply.get_string("out"))
        result.output = QString::fromUtf8(out->data(), static_cast<qsizetype>(out->size()));
    if (const std::string *err = x.reply.get_string("err"))
        result.error = helperTextWithKernelName(QString::fromUtf8(err->data(), static_cast<qsizetype>(err->size())),
                                                disks_);
    co_return result;
}

QCoro::Task<CommandResult> HelperClient::run(QStringList arguments, int imageFd, std::optional<HelperSecret> secret)
{
    CommandResult r = co_await runOnce(arguments, imageFd, secret ? &*secret : nullptr);
    if (secret)
        secret->wipe();
    co_return r;
}

// Makes up to three attempts with the same secret, which is therefore wiped only after the last.
// An unreachable helper is not retried here; that answer goes back to the caller.
QCoro::Task<CommandResult> HelperClient::send(QStringList arguments, int imageFd, std::optional<HelperSecret> secret)
{
    const HelperSecret *s = secret ? &*secret : nullptr;
    CommandResult r = co_await runOnce(arguments, imageFd, s);
    if (r.error.contains(QLatin1String(kRestart))) {
        /* The helper ends 0.3 s after that answer; the next connection
         * starts the new one. */
        co_await clock_.sleep(800ms);
        r = co_await runOnce(arguments, imageFd, s);
    }
    // Looks at the latest answer, so a refusal on the first attempt comes here without the 0.8 s
    // wait. If the restart fails, that answer is returned unchanged.
    if (helperNeedsRestart(r.error)) {
        if (co_await restartHelper())
            r = co_await runOnce(arguments, imageFd, s);
    }
    if (secret)
        secret->wipe();
    co_return r;
}

/* ---- the service -------------------------------------------------------------------- */

void HelperClient::setLastError(const QString &text)
{
    if (lastError_ == text)
        return;
    lastError_ = text;
    emit lastHelperRegistrationErrorChanged();
}

QCoro::Task<int> HelperClient::registerHelper()
{
    if (!service_.managerRunning()) {
        /* Nothing to register: a helper serves already (started by hand,
         * from wherever its program lies), or it is started here. */
        if (service_.listening()) {
            setLastError(QString());
            co_return 0;
        }
        ServiceChange started = co_await startAndAwaitListening();
        // The opening words match statusText() for kHelperNoServiceManager; HelperToolRunner tests
        // for them so as not to show the status twice.
        setLastError(started.ok ? QString() : QString::fromUtf8("systemd is not running; ") + started.error);
        co_return started.ok ? 0 : 2;
    }
    int status = co_await service_.status();
    if (status == kHelperEnabled) {
        const QVariant registered = defaults_.value(QLatin1String(kRegisteredFor));
        // A missing value or one that is not a string counts as another path and leads to a new
        // registration.
        if (registered.typeId() != QMetaType::QString || registered.toString() != appPath_) {
            co_await service_.unregisterService();
            co_await clock_.sleep(800ms);
            co_await service_.registerService();
            co_await clock_.sleep(400ms);
        }
    }
    defaults_.setValue(QLatin1String(kRegisteredFor), appPath_);
    status = co_await service_.status();
    if (status == kHelperEnabled)
        co_return 0;
    /* The unit is not enabled, but a helper started by hand serves the
     * socket: it is used as it is. */
    if (service_.listening()) {
        setLastError(QString());
        co_return 0;
    }
    // Returns without trying to register, since approval has to come from the administrator first.
    if (status == kHelperRequiresApproval)
        co_return 1;
    ServiceChange change = co_await service_.registerService();
    if (change.ok)
        setLastError(QString());
    else
        setLastError(QString::fromUtf8("%1 [systemctl %2]").arg(change.error).arg(change.code));
    // The status read afterwards decides the result, not change.ok, which only sets the error
    // text.
    status = co_await service_.status();
    co_return status == kHelperEnabled ? 0 : status == kHelperRequiresApproval ? 1 : 2;
}

QCoro::Task<ServiceChange> HelperClient::startAndAwaitListening()
{
    ServiceChange started = co_await service_.startDirectly();
    if (!started.ok)
        co_return started;
    /* The helper's start returns once it listens; the socket looked at is
     * the one this application sends to, which a start that answered
     * otherwise (another program at the helper's path, another
     * configuration) may not serve. */
    for (int waited = 0; !service_.listening(); waited += 50) {
        if (waited >= 10000) {
            started.ok = false;
            started.error = QString::fromUtf8("the helper started does not listen on its socket");
            break;
        }
        co_await clock_.sleep(50ms);
    }
    co_return started;
}

// Returns true only when a helper is ready for another request; send() repeats its request on that
// alone.
QCoro::Task<bool> HelperClient::restartHelper()
{
    if (!service_.managerRunning()) {
        /* One started by hand and still serving is not ours to restart. */
        if (service_.listening())
            co_return false;
        ServiceChange started = co_await startAndAwaitListening();
        co_return started.ok;
    }
    co_await service_.unregisterService();
    co_await clock_.sleep(600ms);
    co_await service_.registerService();
    co_await clock_.sleep(400ms);
    // The results of the two service calls are not looked at; the status after the pauses tells
    // whether the restart worked.
    co_return co_await service_.status() == kHelperEnabled;
}

QString HelperClient::statusText(int status)
{
    switch (status) {
    case kHelperNotRegistered:
        return QString::fromUtf8("not registered");
    case kHelperEnabled:
        return QString::fromUtf8("enabled");
    case kHelperRequiresApproval:
        return QString::fromUtf8("requires approval");
    case kHelperNotFound:
        return QString::fromUtf8("not found");
    case kHelperNoServiceManager:
        return QString::fromUtf8("systemd is not running");
    // Covers status numbers without a case of their own, so the text is never empty.
    default:
        return QString::fromUtf8("unknown");
    }
}

QCoro::Task<QString> HelperClient::helperStatusText()
{
    co_return statusText(co_await service_.status());
}
