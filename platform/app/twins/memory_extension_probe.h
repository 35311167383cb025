/*
 * memory_extension_probe.h -- the in-memory twin of extension_probe.h, for tests.
 */
#ifndef CORVANE_MEMORY_EXTENSION_PROBE_H
#define CORVANE_MEMORY_EXTENSION_PROBE_H

#include "extension_probe.h"

class MemoryExtensionProbe : public QObject, public ExtensionProbe {
    Q_OBJECT
public:
    ExtensionState answer = ExtensionState::notInstalled;
    std::optional<QString> owner;
    /* Look-ups wait for release() while set. */
    bool hold = false;
    int stateCalls = 0;
    int ownerCalls = 0;

    QCoro::Task<ExtensionState> state() override;
    QCoro::Task<std::optional<QString>> foreignOwner(QList<MountEntry> mounts, QSet<QString> ntfsDevices) override;
    void release() { emit released(); }

signals:
    void released();
};

#endif
