/*
 * window_types.h -- the windows' own objects as QML singletons: Shell (the
 * help and settings windows, the tray) and MainWindow. Like the core's
 * (core_types.h), each create() hands the engine the object given to it
 * through AppObjects::provide.
 */
#ifndef CORVANE_UI_WINDOW_TYPES_H
#define CORVANE_UI_WINDOW_TYPES_H

#include "app_objects.h"
#include "shell_windows.h"

#include <QtQml/qqml.h>

struct ShellSingleton {
    Q_GADGET
    QML_FOREIGN(Shell)
    QML_NAMED_ELEMENT(Shell)
    QML_SINGLETON

public:
    static Shell *create(QQmlEngine *engine, QJSEngine *)
    {
        return qobject_cast<Shell *>(AppObjects::handed(engine, "Shell"));
    }
};

struct MainWindowSingleton {
    Q_GADGET
    QML_FOREIGN(MainWindow)
    QML_NAMED_ELEMENT(MainWindow)
    QML_SINGLETON

public:
    static MainWindow *create(QQmlEngine *engine, QJSEngine *)
    {
        return qobject_cast<MainWindow *>(AppObjects::handed(engine, "MainWindow"));
    }
};

#endif
