/*
 * user_authority.h -- making sure the person at the computer is the user,
 * before a disk tool is sent to the privileged helper.
 *
 * PolkitUserAuthority asks polkit, interactively, whether this process may
 * run the helper's tools (the helper's own action, so the answer is kept
 * for the helper's check of the same request and the user is asked once).
 * It fails closed: no authority, no answer or a refusal is false.
 * MemoryUserAuthority (twins/) is the twin: a fixed answer, the reasons
 * recorded.
 */
#ifndef CORVANE_USER_AUTHORITY_H
#define CORVANE_USER_AUTHORITY_H

#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

class UserAuthority {
public:
    virtual ~UserAuthority() = default;
    /* True only when the user proved who they are. */
    virtual QCoro::Task<bool> authorizeUser(QString reason) = 0;
};

class PolkitUserAuthority : public UserAuthority {
public:
    QCoro::Task<bool> authorizeUser(QString reason) override;
};

#endif
