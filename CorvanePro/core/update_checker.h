/*
 * update_checker.h -- asks the update site whether a newer version exists.
 *
 * Once per launch, and at most once a day, one small JSON document is
 * fetched over HTTPS from the update host ("version", "url", optional
 * "notes"). When it names a newer version than the running one, and its
 * link is an https link on the update domain, the checker publishes it;
 * the main window then shows the update button. Nothing is downloaded or
 * installed, and every failure is silent: no message, no log, no retry.
 *
 * "lastUpdateCheck" in the user's defaults holds the date of the last
 * check that received a usable document. A check less than a day after it
 * does not ask again; a date in the future (a clock set back) is stale and
 * does not hold the check back.
 */
#ifndef CORVANE_UPDATE_CHECKER_H
#define CORVANE_UPDATE_CHECKER_H

#include "app_clock.h"
#include "settings_store.h"

#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QNetworkReply>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <optional>

class QNetworkAccessManager;

/* A newer version found on the update site. */
struct UpdateAvailable {
    QString version;
    QUrl url;     /* the release page */
    QString notes; /* "" when the document has none */
    bool operator==(const UpdateAvailable &) const = default;
};

/* Compares version texts the way people read them: runs of digits compare
 * by value (1.10 after 1.9), every other character as text. */
int compareVersions(const QString &a, const QString &b);

/* True when host is domain or ends with "." + domain (case ignored). */
bool hostInUpdateDomain(const QString &host, const QString &domain);

/* The link a document may name: absolute, https, on the update domain. */
bool isAcceptedUpdateLink(const QUrl &url, const QString &domain);

class UpdateChecker : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasUpdate READ hasUpdate NOTIFY availableChanged)
    Q_PROPERTY(QString version READ version NOTIFY availableChanged)
    Q_PROPERTY(QUrl url READ url NOTIFY availableChanged)
    Q_PROPERTY(QString notes READ notes NOTIFY availableChanged)

public:
    struct Options {
        QUrl document;          /* the version document */
        QString domain;         /* links must be on this domain */
        QString runningVersion; /* "0" when the build has none */
        /* TLS settings for the request; tests trust their own certificate
         * here, the application keeps the system's. */
        std::optional<QSslConfiguration> tls;
    };

    /* The document on the build's update host, this build's domain and
     * the running version from the bundle's "CFBundleShortVersionString". */
    static Options buildOptions();

    UpdateChecker(SettingsStore &defaults, AppClock &clock, QNetworkAccessManager &network, Options options,
                  QObject *parent = nullptr);
    ~UpdateChecker() override;

    /* Starts one check; its only effects are "lastUpdateCheck" and
     * available(). checkFinished() follows, whatever the outcome, unless
     * the checker is destroyed first (the request is then dropped). */
    void check();

    const std::optional<UpdateAvailable> &available() const { return available_; }
    bool hasUpdate() const { return available_.has_value(); }
    QString version() const { return available_ ? available_->version : QString(); }
    QUrl url() const { return available_ ? available_->url : QUrl(); }
    QString notes() const { return available_ ? available_->notes : QString(); }

signals:
    void availableChanged();
    void checkFinished();

private:
    bool checkedRecently() const;
    void received(QNetworkReply *reply);

    SettingsStore &defaults_;
    AppClock &clock_;
    QNetworkAccessManager &network_;
    Options options_;
    std::optional<UpdateAvailable> available_;
    QPointer<QNetworkReply> pending_;
};

#endif
