/*
 * helper_client.h -- the application's side of the privileged helper.
 *
 * Requests: run() sends one argument list (the tool's arguments without a
 * program path), optionally an open image file and a BitLocker secret, on
 * a new connection and turns the reply into a CommandResult. The channel
 * talks only to a helper running as root. A short request (an unlock, a
 * look at a disk) has a deadline of two minutes; a disk tool's run, which
 * reports progress ("--progress"), has none: it may run for hours, and
 * only the helper's answer or the loss of the connection ends the wait. A
 * request that finds no helper, loses it or reaches its deadline answers
 * status -1 with "corvane-helper-unreachable". A
 * secret must be 1 to 400 bytes (else it is not sent and the request
 * answers as the helper would); it is held in a buffer that is wiped when
 * the request is done.
 *
 * send() is run() with the recovery every sender uses: after
 * "corvane-helper-restart" wait 0.8 s and send again; when the answer
 * still says the helper needs a restart, restart it and, when that
 * worked, send once more.
 *
 * Every reply's error text reaches the user as the helper's words do, with
 * one change: a disk it names by its wire name ("/dev/rdisk4s1") in its
 * refusal of a disk that is not external is named as the kernel does
 * ("/dev/sdb1"), resolved through the disk names set with setDiskNames()
 * (the helper's own lists; helperTextWithKernelName()).
 *
 * Registration: the helper is a system service (helper_service.h).
 * registerHelper() answers 0 (enabled: requests can be sent), 1 (requires
 * approval: the administrator must unmask the unit) or 2 (failed, the
 * reason in lastHelperRegistrationError). A helper that already serves
 * the socket the configuration names (started by hand, from wherever its
 * program lies) answers 0 as it is whenever the unit is not enabled, and
 * nothing is registered or started; where no service manager runs and
 * none serves, the helper is started directly. The application's path is kept
 * under "helperRegisteredFor"; a copy started from another place
 * registers the service again.
 */
#ifndef CORVANE_HELPER_CLIENT_H
#define CORVANE_HELPER_CLIENT_H

#include "app_clock.h"
#include "command_runner.h"
#include "device_names.h"
#include "helper_channel.h"
#include "helper_service.h"
#include "settings_store.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>
#include <string>

/* A secret on its way to the helper: moved, never copied; its bytes are
 * overwritten with zeros when it goes. */
class HelperSecret {
public:
    explicit HelperSecret(const QString &text);
    explicit HelperSecret(std::string bytes) : bytes_(std::move(bytes)) {}
    HelperSecret(HelperSecret &&other) noexcept;
    HelperSecret &operator=(HelperSecret &&other) noexcept;
    HelperSecret(const HelperSecret &) = delete;
    HelperSecret &operator=(const HelperSecret &) = delete;
    ~HelperSecret() { wipe(); }
    const std::string &bytes() const { return bytes_; }
    void wipe();

private:
    std::string bytes_;
};

/* The helper's refusal of a disk that is not external, "veskal: " + wire
 * name + VESKAL_INTERNAL_TEXT, with the kernel's name of that disk in place
 * of the wire name; any other text, or a name that does not resolve through
 * disks, as it is. */
QString helperTextWithKernelName(const QString &text, const disks_config &disks);

class HelperClient : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString lastHelperRegistrationError READ lastHelperRegistrationError NOTIFY
                   lastHelperRegistrationErrorChanged)

public:
    static constexpr std::chrono::milliseconds kRequestTimeout{120'000};
    /* none: the wait lasts as long as the tool runs */
    static constexpr std::chrono::milliseconds kProgressRequestTimeout{0};
    static constexpr int kSecretMax = 400;

    HelperClient(HelperChannel &channel, HelperService &service, SettingsStore &defaults, AppClock &clock,
                 QString appPath, QObject *parent = nullptr);

    QCoro::Task<CommandResult> run(QStringList arguments, int imageFd = -1,
                                   std::optional<HelperSecret> secret = std::nullopt);
    QCoro::Task<CommandResult> send(QStringList arguments, int imageFd = -1,
                                    std::optional<HelperSecret> secret = std::nullopt);

    QCoro::Task<int> registerHelper();
    QCoro::Task<bool> restartHelper();
    QCoro::Task<QString> helperStatusText();

    static bool helperNeedsRestart(const QString &error);
    static std::chrono::milliseconds timeoutFor(const QStringList &arguments);
    static QString statusText(int status);

    QString lastHelperRegistrationError() const { return lastError_; }

    /* How the disks a reply names are resolved (the installed system's
     * lists until set). */
    void setDiskNames(const disks_config &disks) { disks_ = disks; }

signals:
    void lastHelperRegistrationErrorChanged();

private:
    QCoro::Task<CommandResult> runOnce(const QStringList &arguments, int imageFd, const HelperSecret *secret);
    /* Starts the helper without systemd and waits until it listens. */
    QCoro::Task<ServiceChange> startAndAwaitListening();
    void setLastError(const QString &text);

    HelperChannel &channel_;
    HelperService &service_;
    SettingsStore &defaults_;
    AppClock &clock_;
    QString appPath_;
    QString lastError_;
    disks_config disks_ = helperDiskNames(QString());
};

#endif
