/*
 * user_presence.cpp -- user presence through polkit's auth_self action.
 */
#include "user_presence.h"

#include "peer.h"
#include "polkit.h"

#include <QDebug>

#include <sys/syscall.h>
#include <unistd.h>

namespace {
UserPresence *installed = nullptr;
}

UserPresence &UserPresence::shared()
{
    static PolkitUserPresence real;
    return installed ? *installed : real;
}

void UserPresence::setShared(UserPresence *presence)
{
    installed = presence;
}

bool PolkitUserPresence::confirm(const QString &)
{
    polkit_subject self;
    self.pid = getpid();
    self.uid = getuid();
    self.start_time = peer_start_time(self.pid);
#ifdef SYS_pidfd_open
    self.pidfd = int(syscall(SYS_pidfd_open, self.pid, 0));
#endif
    std::string why;
    polkit_answer answer = polkit_check(self, kUserPresenceAction, true, 5 * 60 * 1000, &why);
    if (self.pidfd >= 0)
        close(self.pidfd);
    if (answer == POLKIT_UNAVAILABLE)
        qWarning("user presence: polkit did not answer: %s", why.c_str());
    return answer == POLKIT_AUTHORIZED;
}
