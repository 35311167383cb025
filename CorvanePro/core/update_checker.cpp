/*
 * update_checker.cpp -- the daily update check: fetch, validate, compare.
 */
#include "update_checker.h"

#include "app_settings.h"
#include "bundle.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>


#ifndef CORVANE_UPDATE_HOST
// A build may define the host and the link domain itself; these are the values when it does not.
#define CORVANE_UPDATE_HOST "tevo.ca"
#endif
#ifndef CORVANE_UPDATE_DOMAIN
#define CORVANE_UPDATE_DOMAIN "tevo.ca"
#endif

namespace {

constexpr const char *kDocumentPath = "/apps/corvane-lumbra/pro/version.json";
constexpr qint64 kCheckInterval = 86400; /* seconds */
constexpr int kTimeoutMs = 15000;

/* A string value of obj, or none (missing or of another type). */
std::optional<QString> text(const QJsonObject &obj, const char *key)
{
    QJsonValue v = obj.value(QLatin1String(key));
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

} // namespace

// Walks both texts together and returns -1, 0 or 1. For 1.10 and 1.9 the first two characters
// match, then the runs 10 and 9 differ in length, so the first is newer.
int compareVersions(const QString &a, const QString &b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype si = i, sj = j;
            while (i < a.size() && a[i].isDigit())
                ++i;
            while (j < b.size() && b[j].isDigit())
                ++j;
            /* compare the runs by value: leading zeros off, then length, then digits */
            QStringView ra = QStringView(a).mid(si, i - si), rb = QStringView(b).mid(sj, j - sj);
            // Stops at one digit, so that 0 and 00 compare as equal rather than as empty runs.
            while (ra.size() > 1 && ra[0] == u'0')
                ra = ra.mid(1);
            while (rb.size() > 1 && rb[0] == u'0')
                rb = rb.mid(1);
            if (ra.size() != rb.size())
                return ra.size() < rb.size() ? -1 : 1;
            // With equal lengths, text order is number order. No conversion to an integer takes
            // place, so a very long run cannot overflow.
            int c = ra.compare(rb);
            if (c != 0)
                return c < 0 ? -1 : 1;
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j] ? -1 : 1;
        ++i;
        ++j;
    }
    // When all compared parts are equal, the text with something left over is the later one: 1.2
    // comes before 1.2.0.
    bool aLeft = i < a.size(), bLeft = j < b.size();
    return aLeft == bLeft ? 0 : (aLeft ? 1 : -1);
}

bool hostInUpdateDomain(const QString &host, const QString &domain)
{
    if (host.isEmpty() || domain.isEmpty())
        return false;
    QString h = host.toLower(), d = domain.toLower();
    return h == d || h.endsWith(QLatin1Char('.') + d);
}

bool isAcceptedUpdateLink(const QUrl &url, const QString &domain)
{
    return url.isValid() && !url.isRelative() && url.scheme() == QLatin1String("https") &&
           hostInUpdateDomain(url.host(), domain);
}

UpdateChecker::Options UpdateChecker::buildOptions()
{
    Options o;
    o.document.setScheme(QStringLiteral("https"));
    o.document.setHost(QStringLiteral(CORVANE_UPDATE_HOST));
    o.document.setPath(QLatin1String(kDocumentPath));
    o.domain = QStringLiteral(CORVANE_UPDATE_DOMAIN);
    // Stays when the bundle has no version string, so that any version above 0 counts as newer.
    o.runningVersion = QStringLiteral("0");
    const plist_value *v = main_bundle().info_value("CFBundleShortVersionString");
    if (v && v->kind == plist_value::STRING)
        o.runningVersion = QString::fromStdString(v->string);
    return o;
}

UpdateChecker::UpdateChecker(SettingsStore &defaults, AppClock &clock, QNetworkAccessManager &network,
                             Options options, QObject *parent)
    : QObject(parent), defaults_(defaults), clock_(clock), network_(network), options_(std::move(options))
{
}

UpdateChecker::~UpdateChecker()
{
    /* a request still on its way is dropped quietly */
    if (pending_) {
        // Disconnected first because abort emits finished, which would otherwise run the handler
        // while this object is being destroyed.
        pending_->disconnect(this);
        pending_->abort();
    }
}

bool UpdateChecker::checkedRecently() const
{
    QVariant last = defaults_.value(QLatin1String(DefaultsKey::lastUpdateCheck));
    // A missing or differently typed value counts as never checked.
    if (last.typeId() != QMetaType::QDateTime)
        return false;
    qint64 elapsed = last.toDateTime().secsTo(clock_.now());
    /* a date in the future is stale: the clock was set back */
    return elapsed >= 0 && elapsed < kCheckInterval;
}

void UpdateChecker::check()
{
    if (checkedRecently()) {
        // Emitted before check returns in this case, so a listener must be connected beforehand.
        emit checkFinished();
        return;
    }
    QNetworkRequest request(options_.document);
    // The answer must come from the server: a cached document could hide a new version.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setTransferTimeout(kTimeoutMs);
    if (options_.tls)
        request.setSslConfiguration(*options_.tls);
    QNetworkReply *reply = network_.get(request);
    /* the reply lives no longer than the checker: quitting drops it */
    reply->setParent(this);
    pending_ = reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        // Cleared first so that the destructor does not abort a finished reply. deleteLater waits
        // for the event loop, so received can still read it.
        pending_ = nullptr;
        reply->deleteLater();
        received(reply);
        emit checkFinished();
    });
}

void UpdateChecker::received(QNetworkReply *reply)
{
    /* the status code is not examined; a transport error ends the check
     * (an HTTP error status still has a body worth reading) */
    int error = reply->error();
    // Covers network and proxy errors below the content errors, and protocol errors below the
    // server errors. A 404 is a content error, so its body is still parsed. A timeout is a
    // cancelled operation and ends here.
    bool transport = (error > 0 && error < QNetworkReply::ContentAccessDenied) ||
                     (error >= QNetworkReply::ProtocolUnknownError && error < QNetworkReply::InternalServerError);
    if (transport)
        return;

    QJsonDocument doc = QJsonDocument::fromJson(reply->readAll());
    if (!doc.isObject())
        return;
    QJsonObject obj = doc.object();
    std::optional<QString> version = text(obj, "version");
    std::optional<QString> link = text(obj, "url");
    // Returning here leaves the stored date alone, so an unusable document does not hold back the
    // next check.
    if (!version || !link)
        return;
    QUrl url(*link, QUrl::StrictMode);
    if (!isAcceptedUpdateLink(url, options_.domain))
        return;

    // Stored before the versions are compared, so a document that names nothing newer also counts
    // as today's check.
    defaults_.setValue(QLatin1String(DefaultsKey::lastUpdateCheck), clock_.now());

    // Once an update has been published, later checks do not replace it or signal again.
    if (compareVersions(*version, options_.runningVersion) <= 0 || available_)
        return;
    available_ = UpdateAvailable{*version, url, text(obj, "notes").value_or(QString())};
    emit availableChanged();
}
