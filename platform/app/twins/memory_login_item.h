/*
 * memory_login_item.h -- the in-memory twin of login_item.h, for tests.
 */
#ifndef CORVANE_MEMORY_LOGIN_ITEM_H
#define CORVANE_MEMORY_LOGIN_ITEM_H

#include "login_item.h"

class MemoryLoginItem : public LoginItem {
public:
    bool on = false;
    bool fail = false;
    int changes = 0;
    bool enabled() override { return on; }
    bool setEnabled(bool value, QString *error) override;
};

#endif
