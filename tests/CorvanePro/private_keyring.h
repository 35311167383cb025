/*
 * A real Secret Service for a test: gnome-keyring on the test's own
 * session bus, keeping its keyrings in a private folder. It can be stopped
 * and started again over the same folder.
 */
#pragma once

#include "app_test_support.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

class PrivateKeyring {
public:
    PrivateKeyring()
    {
        QDir(dir_.path()).mkpath(QStringLiteral("data"));
        QDir(dir_.path()).mkpath(QStringLiteral("run"));
        QFile::setPermissions(dir_.filePath(QStringLiteral("run")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    ~PrivateKeyring()
    {
        if (daemon_.state() != QProcess::NotRunning) {
            daemon_.terminate();
            if (!daemon_.waitForFinished(10000))
                daemon_.kill();
        }
    }
    PrivateKeyring(const PrivateKeyring &) = delete;
    PrivateKeyring &operator=(const PrivateKeyring &) = delete;

    /* The folder holding the keyrings. */
    QString path() const { return dir_.path(); }

    /* Starts the daemon; true once it holds the Secret Service's name. */
    bool start()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir_.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_.filePath(QStringLiteral("run")));
        env.insert(QStringLiteral("HOME"), dir_.path());
        daemon_.setProcessEnvironment(env);
        daemon_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        daemon_.start(QStringLiteral("gnome-keyring-daemon"),
                      {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets"),
                       QStringLiteral("--control-directory"), dir_.filePath(QStringLiteral("run"))});
        if (!daemon_.waitForStarted())
            return false;
        daemon_.write("test login password");
        daemon_.closeWriteChannel();
        return spinUntil([] { return registered(); });
    }

    /* Stops the daemon; true once the name is gone. */
    bool stop()
    {
        daemon_.terminate();
        daemon_.waitForFinished(30000);
        return spinUntil([] { return !registered(); });
    }

private:
    static bool registered()
    {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value();
    }

    QTemporaryDir dir_;
    QProcess daemon_;
};
