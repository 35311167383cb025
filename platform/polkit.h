/*
 * polkit.h -- asking the system's authority (polkit, over the D-Bus system
 * bus) whether a process may do something.
 *
 * The process is named so that it cannot be swapped for another one under
 * the same number: by its pidfd where there is one, and always by its
 * process id together with its start time and user (an authority that
 * does not know pidfds uses those). The bus is the system bus, or the one
 * $DBUS_SYSTEM_BUS_ADDRESS names.
 */
#ifndef CORVANE_POLKIT_H
#define CORVANE_POLKIT_H

#include <string>
#include <sys/types.h>

enum polkit_answer {
    POLKIT_AUTHORIZED,
    POLKIT_NOT_AUTHORIZED,
    POLKIT_UNAVAILABLE,   /* no bus, no authority, or no answer in time */
};

struct polkit_subject {
    pid_t pid = -1;
    int pidfd = -1;                     /* -1: none */
    unsigned long long start_time = 0;  /* clock ticks after boot */
    uid_t uid = static_cast<uid_t>(-1);
};

/*
 * CheckAuthorization of action_id for subject. With interactive, the
 * authority may ask the user (through their authentication agent) and the
 * answer waits for that, up to timeout_ms. *why (when given) says what
 * went wrong for POLKIT_UNAVAILABLE.
 */
polkit_answer polkit_check(const polkit_subject &subject, const std::string &action_id, bool interactive,
                           int timeout_ms, std::string *why = nullptr);

#endif
