/*
 * memory_user_authority.h -- the in-memory twin of user_authority.h, for tests.
 */
#ifndef CORVANE_MEMORY_USER_AUTHORITY_H
#define CORVANE_MEMORY_USER_AUTHORITY_H

#include "user_authority.h"

class MemoryUserAuthority : public UserAuthority {
public:
    bool answer = true;
    QStringList asked;
    QCoro::Task<bool> authorizeUser(QString reason) override
    {
        asked << reason;
        co_return answer;
    }
};

#endif
