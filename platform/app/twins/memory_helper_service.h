/*
 * memory_helper_service.h -- the in-memory twin of helper_service.h, for tests.
 */
#ifndef CORVANE_MEMORY_HELPER_SERVICE_H
#define CORVANE_MEMORY_HELPER_SERVICE_H

#include "helper_service.h"

/* The in-memory twin: a status the test sets, and changes that succeed or
 * fail as told, counted. */
class MemoryHelperService : public HelperService {
public:
    bool running = true;
    /* a helper serves the socket, whatever the service manager says */
    bool listens = false;
    int current = kHelperNotRegistered;
    /* the status a successful registration leaves */
    int afterRegister = kHelperEnabled;
    bool registerFails = false;
    bool unregisterFails = false;
    bool startFails = false;
    /* how many looks a helper it starts takes to listen (-1: never) */
    int startedListensAfter = 0;
    int registers = 0, unregisters = 0, starts = 0, statusReads = 0;

    bool managerRunning() override { return running; }
    bool listening() override;
    QCoro::Task<int> status() override;
    QCoro::Task<ServiceChange> registerService() override;
    QCoro::Task<ServiceChange> unregisterService() override;
    QCoro::Task<ServiceChange> startDirectly() override;

private:
    int looksToListen_ = -1; /* counts down once a start succeeded */
};

#endif
