/*
 * Asks polkit about this very process on a separate thread, while the caller's coroutine waits on
 * a future. Only an explicit authorization gives true.
 */
#include "user_authority.h"

#include "peer.h"
#include "polkit.h"

#include <QFuture>
#include <QPromise>
#include <QThread>
#include <QCoro/QCoroFuture>

#include <memory>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
const char kAction[] = "ca.tevo.corvane.helper.run";
const int kAnswerWait = 120000;
} // namespace

QCoro::Task<bool> PolkitUserAuthority::authorizeUser(QString reason)
{
    Q_UNUSED(reason); /* the action's own message is what polkit shows */
    // Shared with the thread, so both objects outlive whichever side ends first.
    auto answer = std::make_shared<polkit_answer>(POLKIT_UNAVAILABLE);
    auto done = std::make_shared<QPromise<void>>();
    QFuture<void> finished = done->future();
    done->start();
    QThread *thread = QThread::create([answer, done] {
        polkit_subject self;
        self.pid = getpid();
        self.pidfd = static_cast<int>(syscall(SYS_pidfd_open, self.pid, 0));
        self.start_time = peer_start_time(self.pid);
        self.uid = getuid();
        *answer = polkit_check(self, kAction, true, kAnswerWait);
        // The descriptor is negative when pidfd_open failed, and then there is nothing to close.
        if (self.pidfd >= 0)
            close(self.pidfd);
        // Finishing comes after the answer is written, so the resumed coroutine reads the final
        // value.
        done->finish();
    });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    co_await finished;
    co_return *answer == POLKIT_AUTHORIZED;
}
