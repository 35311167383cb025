/*
 * user_presence.cpp -- user presence through polkit's auth_self action.
 */
#include "user_presence.h"

#include "peer.h"
#include "polkit.h"

#include <QDebug>
#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <QThread>

#include <memory>

#include <sys/syscall.h>
#include <unistd.h>

// Puts the user-presence question to polkit and reduces its answer to a yes or no. The base
// confirmAsync() runs confirm() on the caller's own thread and so holds it; PolkitUserPresence
// runs confirm() on a new thread instead and resumes the coroutine through a future. Whatever
// polkit answers other than authorized becomes false.
QCoro::Task<bool> UserPresence::confirmAsync(QString reason)
{
    co_return confirm(reason);
}

UserPresence &UserPresence::shared()
{
    static PolkitUserPresence real;
    return real;
}

bool PolkitUserPresence::confirm(const QString &)
{
    polkit_subject self;
    self.pid = getpid();
    self.uid = getuid();
    // The start time tells this process from a later one that is given the same pid.
    self.start_time = peer_start_time(self.pid);
#ifdef SYS_pidfd_open
    self.pidfd = int(syscall(SYS_pidfd_open, self.pid, 0));
#endif
    std::string why;
    polkit_answer answer = polkit_check(self, kUserPresenceAction, true, int(kAnswerWait.count()), &why);
    if (self.pidfd >= 0)
        close(self.pidfd);
    if (answer == POLKIT_UNAVAILABLE)
        qWarning("user presence: polkit did not answer: %s", why.c_str());
    return answer == POLKIT_AUTHORIZED;
}

QCoro::Task<bool> PolkitUserPresence::confirmAsync(QString reason)
{
    /* polkit's blocking question, asked on a thread of its own (libdbus,
     * a private connection per question); the caller resumes on its loop */
    auto answer = std::make_shared<bool>(false);
    auto done = std::make_shared<QPromise<void>>();
    QFuture<void> finished = done->future();
    done->start();
    QThread *thread = QThread::create([this, answer, done, reason] {
        *answer = confirm(reason);
        // Finishing wakes the waiting coroutine, so the answer must be stored before this.
        done->finish();
    });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    co_await finished;
    co_return *answer;
}
