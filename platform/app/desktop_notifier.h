/*
 * desktop_notifier.h -- notices to the user through the desktop.
 *
 * The desktop's notification server ("org.freedesktop.Notifications" on
 * the session bus) shows each notice: a new one every time (never
 * replacing an earlier one), silent. When no server answers, the notice
 * goes to the fallback (the tray icon's message), when one is set.
 */
#ifndef CORVANE_DESKTOP_NOTIFIER_H
#define CORVANE_DESKTOP_NOTIFIER_H

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class DesktopNotifier {
public:
    using Fallback = std::function<void(const QString &title, const QString &body)>;
    virtual ~DesktopNotifier() = default;
    /* Fire and forget; never fails visibly. */
    virtual void notify(const QString &title, const QString &body) = 0;
    void setFallback(Fallback fallback) { fallback_ = std::move(fallback); }

protected:
    Fallback fallback_;
};

class DBusNotifier : public DesktopNotifier {
public:
    /* appName: the name the server shows the notices under. */
    DBusNotifier(QDBusConnection bus, QString appName);
    void notify(const QString &title, const QString &body) override;

private:
    QDBusConnection bus_;
    QString appName_;
};

#endif
