/*
 * detach.h -- lets a started coroutine run on by itself.
 */
#ifndef CORVANE_DETACH_H
#define CORVANE_DETACH_H

#include <QCoro/QCoroTask>

/* The task was started when it was made; dropping it leaves it running,
 * and its frame goes when it ends. */
inline void detach(QCoro::Task<> &&task)
{
    QCoro::Task<> dropped = std::move(task);
}

#endif
