/*
 * app_objects.h -- the application's objects as its QML engine's windows
 * read them: singletons named after their types (AppModel, ToolCenter,
 * Shell, ...) and AppInfo with the name the windows show.
 *
 * Each engine keeps its own set, handed in before its first window loads:
 * the application hands the objects its wiring made, a test its stand-ins.
 * Nothing is process-wide, so two engines (two tests in one process) never
 * see each other's objects. The engine does not own what it is handed; an
 * object deleted before the engine reads as null.
 */
#ifndef CORVANE_UI_APP_OBJECTS_H
#define CORVANE_UI_APP_OBJECTS_H

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace AppObjects {

/* Hands `object` to the engine's windows as the singleton of type T (a
 * stand-in is a T or a subclass of it). */
template <class T>
void provide(QQmlEngine &engine, T *object);
/* The name the engine's windows show (AppInfo.displayName). */
void setDisplayName(QQmlEngine &engine, const QString &name);
QString displayName(QQmlEngine &engine);

/* What a singleton's create() hands the engine: the object handed in for
 * the type, kept by its owner (null when none was). */
QObject *handed(QQmlEngine *engine, const char *type);
void hand(QQmlEngine &engine, const char *type, QObject *object);

template <class T>
void provide(QQmlEngine &engine, T *object)
{
    hand(engine, T::staticMetaObject.className(), object);
}

} // namespace AppObjects

/* The name the windows show: the product's, or a test's. */
class AppInfo : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString displayName READ displayName CONSTANT)

public:
    explicit AppInfo(const QString &displayName, QObject *parent = nullptr);
    QString displayName() const;
    static AppInfo *create(QQmlEngine *engine, QJSEngine *);

private:
    QString displayName_;
};

#endif
