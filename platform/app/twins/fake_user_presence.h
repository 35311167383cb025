/*
 * fake_user_presence.h -- the in-memory twin of user_presence.h, for tests.
 */
#ifndef CORVANE_FAKE_USER_PRESENCE_H
#define CORVANE_FAKE_USER_PRESENCE_H

#include "user_presence.h"

/* The twin: answers `answer` and counts the questions. */
class FakeUserPresence : public UserPresence {
public:
    bool answer = true;
    int asked = 0;
    QString lastReason;
    bool confirm(const QString &reason) override
    {
        ++asked;
        lastReason = reason;
        return answer;
    }
};

#endif
