/*
 * core_types.h -- the core's objects as QML singletons of the application's
 * windows. The core knows nothing of QML: each type is named here, and
 * each create() hands the engine the object the application (or a test)
 * gave it through AppObjects::provide.
 */
#ifndef CORVANE_UI_CORE_TYPES_H
#define CORVANE_UI_CORE_TYPES_H

#include "app_model.h"
#include "app_objects.h"
#include "app_settings.h"
#include "app_shell.h"
#include "copy_presets.h"
#include "setup_assistant.h"
#include "sync_runs.h"
#include "tool_center.h"
#include "update_checker.h"

#include <QtQml/qqml.h>

/* One singleton's registration: the foreign type T under its own name. */
#define CORVANE_APP_SINGLETON(T)                                                                                      \
public:                                                                                                               \
    static T *create(QQmlEngine *engine, QJSEngine *) { return qobject_cast<T *>(AppObjects::handed(engine, #T)); }

struct AppModelSingleton {
    Q_GADGET
    QML_FOREIGN(AppModel)
    QML_NAMED_ELEMENT(AppModel)
    QML_SINGLETON
    CORVANE_APP_SINGLETON(AppModel)
};

struct AppSettingsSingleton {
    Q_GADGET
    QML_FOREIGN(AppSettings)
    QML_NAMED_ELEMENT(AppSettings)
    QML_SINGLETON
    CORVANE_APP_SINGLETON(AppSettings)
};

struct ToolCenterSingleton {
    Q_GADGET
    QML_FOREIGN(ToolCenter)
    QML_NAMED_ELEMENT(ToolCenter)
    QML_SINGLETON
    CORVANE_APP_SINGLETON(ToolCenter)
};

struct PresetStoreSingleton {
    Q_GADGET
    QML_FOREIGN(PresetStore)
    QML_NAMED_ELEMENT(PresetStore)
    QML_SINGLETON
    CORVANE_APP_SINGLETON(PresetStore)
};

struct SyncRunsSingleton {
    Q_GADGET
    QML_FOREIGN(SyncRuns)
    QML_NAMED_ELEMENT(SyncRuns)
    QML_SINGLETON
    CORVANE_APP_SINGLETON(SyncRuns)
};

struct UpdateCheckerSingleton {
    Q_GADGET
    QML_FOREIGN(UpdateChecker)
    QML_NAMED_ELEMENT(UpdateChecker)
    QML_SINGLETON
    CORVANE_APP_SINGLETON(UpdateChecker)
};

struct VaultHandoffSingleton {
    Q_GADGET
    QML_FOREIGN(VaultHandoff)
    QML_NAMED_ELEMENT(VaultHandoff)
    QML_SINGLETON
    CORVANE_APP_SINGLETON(VaultHandoff)
};

struct SetupAssistantSingleton {
    Q_GADGET
    QML_FOREIGN(SetupAssistant)
    QML_NAMED_ELEMENT(SetupAssistant)
    QML_SINGLETON
    CORVANE_APP_SINGLETON(SetupAssistant)
};

#endif
