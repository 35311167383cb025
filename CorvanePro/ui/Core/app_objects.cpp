/*
 * app_objects.cpp -- the objects handed to one QML engine, kept in a
 * child of that engine.
 */
#include "app_objects.h"

#include <QHash>
#include <QPointer>
#include <QQmlEngine>

namespace {

class Handed : public QObject {
public:
    using QObject::QObject;
    QHash<QByteArray, QPointer<QObject>> objects;
    QString displayName;
};

const QString handedName = QStringLiteral("corvane-app-objects");

Handed *handedOf(QQmlEngine &engine, bool make)
{
    /* found by name: the engine's other children are none of ours */
    for (QObject *child : engine.children())
        if (child->objectName() == handedName)
            return static_cast<Handed *>(child);
    if (!make)
        return nullptr;
    auto *handed = new Handed(&engine);
    handed->setObjectName(handedName);
    return handed;
}

} // namespace

namespace AppObjects {

void hand(QQmlEngine &engine, const char *type, QObject *object)
{
    handedOf(engine, true)->objects.insert(QByteArray(type), object);
}

QObject *handed(QQmlEngine *engine, const char *type)
{
    Handed *handed = engine ? handedOf(*engine, false) : nullptr;
    QObject *object = handed ? handed->objects.value(QByteArray(type)).data() : nullptr;
    /* the engine must not delete what it was lent when it goes */
    if (object)
        QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
    return object;
}

void setDisplayName(QQmlEngine &engine, const QString &name)
{
    handedOf(engine, true)->displayName = name;
}

QString displayName(QQmlEngine &engine)
{
    Handed *handed = handedOf(engine, false);
    return handed ? handed->displayName : QString();
}

} // namespace AppObjects

AppInfo::AppInfo(const QString &displayName, QObject *parent) : QObject(parent), displayName_(displayName) {}

QString AppInfo::displayName() const
{
    return displayName_;
}

AppInfo *AppInfo::create(QQmlEngine *engine, QJSEngine *)
{
    /* made for the engine, which owns it */
    return new AppInfo(engine ? AppObjects::displayName(*engine) : QString());
}
