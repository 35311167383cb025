/*
 * secret_store.cpp -- the Secret Service through libsecret.
 */
/* GLib's headers use "signals" as a name: they come before Qt's */
#include <libsecret/secret.h>
#undef signals

#include "secret_store.h"

#include <QDebug>
#include <QFuture>
#include <QPromise>
#include <QThread>
#include <QCoro/QCoroFuture>

#include <functional>
#include <memory>

namespace {

/* A schema with every given attribute as a string attribute. */
SecretSchema *schemaFor(const QString &name, const SecretAttributes &attributes)
{
    // The keys are copied because toUtf8() gives a temporary, and the table frees them. The values
    // are integers packed into pointers, hence no free function for them. The caller releases the
    // returned schema with secret_schema_unref().
    GHashTable *types = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, nullptr);
    for (auto it = attributes.begin(); it != attributes.end(); ++it)
        g_hash_table_insert(types, g_strdup(it.key().toUtf8().constData()),
                            GINT_TO_POINTER(SECRET_SCHEMA_ATTRIBUTE_STRING));
    SecretSchema *schema = secret_schema_newv(name.toUtf8().constData(), SECRET_SCHEMA_NONE, types);
    g_hash_table_unref(types);
    return schema;
}

GHashTable *tableOf(const SecretAttributes &attributes)
{
    // Here the values are strings too, so both sides are copied in and freed with the table.
    GHashTable *t = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    for (auto it = attributes.begin(); it != attributes.end(); ++it)
        g_hash_table_insert(t, g_strdup(it.key().toUtf8().constData()), g_strdup(it.value().toUtf8().constData()));
    return t;
}

/* The service, or null when none answers on the session bus. */
SecretService *service(GError **error)
{
    // The caller must drop the reference it gets. libsecret hands out one cached service for the
    // process, and OPEN_SESSION has it set up the session in which secrets are transferred.
    return secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error);
}

/* The service libsecret keeps for the process still names the bus
 * connection of the daemon it first met; once that daemon has gone (the
 * keyring was restarted), every call fails until the cache is dropped. */
bool serviceWentAway(const GError *error)
{
    return error && error->domain == G_DBUS_ERROR &&
           (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
            error->code == G_DBUS_ERROR_NO_REPLY || error->code == G_DBUS_ERROR_DISCONNECTED);
}

/* Runs call once, and once more on a fresh service when the daemon the
 * cached one knew has gone. */
template <typename Call> auto withService(Call call, GError **error)
{
    auto result = call(error);
    // call must be repeatable, so it fetches the service itself and releases what it made. A first
    // attempt that got no reply may still have been carried out; a second store then replaces the
    // item, and a second remove finds nothing left to delete.
    if (serviceWentAway(*error)) {
        // GLib expects an empty error on entry, so the first one is freed before the second
        // attempt. A second failure stays in *error and is not retried.
        g_clear_error(error);
        secret_service_disconnect();
        result = call(error);
    }
    return result;
}

// Takes over error and frees it. A D-Bus or I/O error becomes unavailable and one of another
// domain failed; a null error gives failed without a log line.
SecretStatus failure(GError *error, const char *what)
{
    SecretStatus status = SecretStatus::failed;
    if (error) {
        if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR)
            status = SecretStatus::unavailable;
        qWarning("password store: %s: %s", what, error->message);
        g_error_free(error);
    }
    return status;
}

/* Runs call on a thread of its own and resumes the caller on its event
 * loop with the answer. The thread owns what it uses and deletes itself. */
QCoro::Task<SecretStatus> onWorker(std::function<SecretStatus()> call)
{
    // Status and promise are shared with the thread, so they stay alive if the awaiting coroutine
    // is destroyed while call still runs.
    auto status = std::make_shared<SecretStatus>(SecretStatus::failed);
    auto done = std::make_shared<QPromise<void>>();
    QFuture<void> finished = done->future();
    done->start();
    QThread *thread = QThread::create([status, done, call = std::move(call)] {
        *status = call();
        // The status is written before the promise finishes, so the resumed caller reads the final
        // value.
        done->finish();
    });
    // Connected before start(): a short call could otherwise end before the connection exists, and
    // the thread object would remain.
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    co_await finished;
    co_return *status;
}

} // namespace

QCoro::Task<SecretStatus> SecretStore::storeAsync(QString schema, SecretAttributes attributes, QString label,
                                                  QByteArray bytes)
{
    SecretStatus status = store(schema, attributes, label, reinterpret_cast<const uint8_t *>(bytes.constData()),
                                size_t(bytes.size()));
    // Wiped after store(), which reads this same buffer.
    secret_wipe(bytes.data(), size_t(bytes.size()));
    co_return status;
}

QCoro::Task<SecretStatus> SecretStore::lookupAsync(QString schema, SecretAttributes attributes, secret_bytes *out)
{
    co_return lookup(schema, attributes, out);
}

QCoro::Task<SecretStatus> SecretStore::removeAsync(QString schema, SecretAttributes attributes)
{
    co_return remove(schema, attributes);
}

QCoro::Task<SecretStatus> SecretServiceStore::storeAsync(QString schema, SecretAttributes attributes, QString label,
                                                         QByteArray bytes)
{
    // The worker needs the secret while this coroutine is suspended, so it gets a shared copy that
    // is wiped when its last holder drops it. bytes can then be wiped before the wait, whether or
    // not the copy succeeded.
    auto kept = std::make_shared<secret_bytes>();
    const bool copied = kept->assign(bytes.constData(), size_t(bytes.size()));
    secret_wipe(bytes.data(), size_t(bytes.size()));
    if (!copied)
        co_return SecretStatus::failed;
    /* a named call: GCC 12 destroys a lambda temporary of a co_await twice */
    std::function<SecretStatus()> call = [this, schema, attributes, label, kept] {
        return store(schema, attributes, label, kept->data(), kept->size());
    };
    // The closure holds this, so the store object must outlive the worker's call.
    const SecretStatus status = co_await onWorker(std::move(call));
    co_return status;
}

QCoro::Task<SecretStatus> SecretServiceStore::lookupAsync(QString schema, SecretAttributes attributes,
                                                          secret_bytes *out)
{
    // The worker fills a shared buffer instead of *out: if the coroutine is dropped during the
    // wait, the thread does not write through a dead pointer. *out is written after resuming, and
    // only on ok, so it must stay valid until then.
    auto found = std::make_shared<secret_bytes>();
    std::function<SecretStatus()> call = [this, schema, attributes, found] {
        return lookup(schema, attributes, found.get());
    };
    const SecretStatus status = co_await onWorker(std::move(call));
    if (status == SecretStatus::ok && !out->assign(found->data(), found->size()))
        co_return SecretStatus::failed;
    co_return status;
}

QCoro::Task<SecretStatus> SecretServiceStore::removeAsync(QString schema, SecretAttributes attributes)
{
    // Schema and attributes are captured by value, so the worker does not depend on the
    // coroutine's parameters.
    std::function<SecretStatus()> call = [this, schema, attributes] { return remove(schema, attributes); };
    const SecretStatus status = co_await onWorker(std::move(call));
    co_return status;
}

SecretStore &SecretStore::shared()
{
    // Built at the first call and kept until the process exits; callers get a reference and must
    // not delete it.
    static SecretServiceStore real;
    return real;
}

SecretStatus SecretServiceStore::store(const QString &schemaName, const SecretAttributes &attributes,
                                       const QString &label, const uint8_t *bytes, size_t length)
{
    GError *error = nullptr;
    // Tells a missing service from a request that failed, for the latest attempt.
    bool reached = true;
    gboolean ok = withService(
        [&](GError **e) -> gboolean {
            SecretService *s = service(e);
            if (!s) {
                reached = false;
                return FALSE;
            }
            // Set again because this may be the retry: the first attempt can leave false when the
            // daemon has gone, and the second then reach a fresh service.
            reached = true;
            SecretSchema *schema = schemaFor(schemaName, attributes);
            GHashTable *table = tableOf(attributes);
            // The value holds its own copy of length bytes, so the buffer needs no terminator.
            SecretValue *value = secret_value_new(reinterpret_cast<const gchar *>(bytes), gssize(length), "text/plain");
            gboolean stored = secret_service_store_sync(s, schema, table, SECRET_COLLECTION_DEFAULT,
                                                        label.toUtf8().constData(), value, nullptr, e);
            secret_value_unref(value);
            g_hash_table_unref(table);
            secret_schema_unref(schema);
            g_object_unref(s);
            return stored;
        },
        &error);
    // Without a service the answer is unavailable whatever the error's domain, and nothing is
    // logged; the error is just freed.
    if (!reached)
        return error ? (g_error_free(error), SecretStatus::unavailable) : SecretStatus::unavailable;
    return ok ? SecretStatus::ok : failure(error, "store");
}

SecretStatus SecretServiceStore::lookup(const QString &schemaName, const SecretAttributes &attributes,
                                        secret_bytes *out)
{
    GError *error = nullptr;
    bool reached = true;
    SecretValue *value = withService(
        [&](GError **e) -> SecretValue * {
            SecretService *s = service(e);
            if (!s) {
                reached = false;
                return nullptr;
            }
            reached = true;
            SecretSchema *schema = schemaFor(schemaName, attributes);
            GHashTable *table = tableOf(attributes);
            SecretValue *found = secret_service_lookup_sync(s, schema, table, nullptr, e);
            g_hash_table_unref(table);
            secret_schema_unref(schema);
            g_object_unref(s);
            return found;
        },
        &error);
    if (!reached)
        return error ? (g_error_free(error), SecretStatus::unavailable) : SecretStatus::unavailable;
    // A null value alone is ambiguous: with an error the request failed, without one no item
    // matched.
    if (!value)
        return error ? failure(error, "lookup") : SecretStatus::notFound;
    gsize length = 0;
    const gchar *bytes = secret_value_get(value, &length);
    // bytes points into value, so it is copied out before value is released.
    bool ok = out->assign(bytes, length);
    secret_value_unref(value); /* libsecret wipes the value's memory */
    return ok ? SecretStatus::ok : SecretStatus::failed;
}

SecretStatus SecretServiceStore::remove(const QString &schemaName, const SecretAttributes &attributes)
{
    GError *error = nullptr;
    bool reached = true;
    withService(
        [&](GError **e) -> bool {
            SecretService *s = service(e);
            if (!s) {
                reached = false;
                return false;
            }
            reached = true;
            SecretSchema *schema = schemaFor(schemaName, attributes);
            GHashTable *table = tableOf(attributes);
            // This returns false both on an error and when nothing matched, so its result is
            // ignored and the error alone decides; removing an absent item is ok.
            secret_service_clear_sync(s, schema, table, nullptr, e);
            g_hash_table_unref(table);
            secret_schema_unref(schema);
            g_object_unref(s);
            return true;
        },
        &error);
    if (!reached)
        return error ? (g_error_free(error), SecretStatus::unavailable) : SecretStatus::unavailable;
    return error ? failure(error, "remove") : SecretStatus::ok;
}
