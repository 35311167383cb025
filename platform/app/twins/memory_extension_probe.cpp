#include "memory_extension_probe.h"

#include <QCoro/QCoroSignal>

QCoro::Task<ExtensionState> MemoryExtensionProbe::state()
{
    stateCalls++;
    if (hold)
        co_await qCoro(this, &MemoryExtensionProbe::released);
    co_return answer;
}

QCoro::Task<std::optional<QString>> MemoryExtensionProbe::foreignOwner(QList<MountEntry>, QSet<QString>)
{
    ownerCalls++;
    if (hold)
        co_await qCoro(this, &MemoryExtensionProbe::released);
    /* a copy: QCoro moves from an lvalue handed to co_return */
    co_return std::optional<QString>(owner);
}
