/*
 * user_presence.h -- making sure the user is at the machine before a
 * saved secret is read.
 *
 * The Linux way is polkit: this process asks for an action whose default
 * is auth_self, so the desktop's authentication agent asks the user for
 * their own password. No agent, no authority, a refusal or a cancel all
 * count as not confirmed: it fails closed.
 *
 * confirmAsync() is the form for the GUI thread: the question is asked on
 * a thread of its own and the caller's coroutine resumes on its event loop
 * when polkit answers (the user may take minutes to type their password);
 * the window keeps drawing meanwhile. confirm() blocks and is for threads
 * that may wait.
 */
#ifndef CORVANE_USER_PRESENCE_H
#define CORVANE_USER_PRESENCE_H

#include <QString>
#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

inline constexpr const char *kUserPresenceAction = "ca.tevo.corvane.user-presence";

class UserPresence {
public:
    virtual ~UserPresence() = default;
    /* Blocks until the user confirmed or refused; reason is what the
     * caller would like to tell (polkit shows its action's own message). */
    virtual bool confirm(const QString &reason) = 0;
    /* The same question without holding the caller's thread. */
    virtual QCoro::Task<bool> confirmAsync(QString reason);

    /* Polkit's check, for whoever was given no presence check of its own. */
    static UserPresence &shared();
};

class PolkitUserPresence : public UserPresence {
public:
    /* How long the user has to answer the agent's question. */
    static constexpr std::chrono::milliseconds kAnswerWait{5 * 60 * 1000};

    bool confirm(const QString &reason) override;
    QCoro::Task<bool> confirmAsync(QString reason) override;
};

#endif
