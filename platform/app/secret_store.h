/*
 * secret_store.h -- passwords kept in the desktop's password store.
 *
 * An item is named by a schema and a set of text attributes; storing
 * replaces an item with the same schema and attributes. The Linux store is
 * the Secret Service over the session bus (GNOME Keyring, KWallet...),
 * reached through libsecret's service API only, so a secret never lands in
 * a plain file: when no Secret Service answers, every call says
 * unavailable. Items go to the user's default collection.
 *
 * The bytes of a secret travel in secret_bytes (keychain.h), wiped when
 * dropped. No call throws. store(), lookup() and remove() block while the
 * service answers (which may mean the keyring's own unlock prompt); their
 * Async forms are for the GUI thread: the Secret Service's answer is
 * awaited on a thread of its own and the caller resumes on its event
 * loop. The twin (twins/memory_secret_store.h) answers them at once.
 */
#ifndef CORVANE_SECRET_STORE_H
#define CORVANE_SECRET_STORE_H

#include "keychain.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QCoro/QCoroTask>

#include <map>
#include <utility>

enum class SecretStatus { ok, notFound, unavailable, failed };

using SecretAttributes = QMap<QString, QString>;

class SecretStore {
public:
    virtual ~SecretStore() = default;
    /* Stores bytes under schema and attributes, labelled for the user's
     * password manager; replaces an item of the same schema and attributes. */
    virtual SecretStatus store(const QString &schema, const SecretAttributes &attributes, const QString &label,
                               const uint8_t *bytes, size_t length) = 0;
    /* The bytes of an item whose attributes include the given ones. */
    virtual SecretStatus lookup(const QString &schema, const SecretAttributes &attributes, secret_bytes *out) = 0;
    /* Deletes every item whose attributes include the given ones; ok also
     * when there was none. */
    virtual SecretStatus remove(const QString &schema, const SecretAttributes &attributes) = 0;

    /* The same without holding the caller's thread (default: at once, on
     * it). The secret's copy is wiped once stored. */
    virtual QCoro::Task<SecretStatus> storeAsync(QString schema, SecretAttributes attributes, QString label,
                                                 QByteArray bytes);
    virtual QCoro::Task<SecretStatus> lookupAsync(QString schema, SecretAttributes attributes, secret_bytes *out);
    virtual QCoro::Task<SecretStatus> removeAsync(QString schema, SecretAttributes attributes);

    /* The Secret Service, for whoever was given no store of its own. */
    static SecretStore &shared();
};

class SecretServiceStore : public SecretStore {
public:
    SecretStatus store(const QString &schema, const SecretAttributes &attributes, const QString &label,
                       const uint8_t *bytes, size_t length) override;
    SecretStatus lookup(const QString &schema, const SecretAttributes &attributes, secret_bytes *out) override;
    SecretStatus remove(const QString &schema, const SecretAttributes &attributes) override;
    QCoro::Task<SecretStatus> storeAsync(QString schema, SecretAttributes attributes, QString label,
                                         QByteArray bytes) override;
    QCoro::Task<SecretStatus> lookupAsync(QString schema, SecretAttributes attributes, secret_bytes *out) override;
    QCoro::Task<SecretStatus> removeAsync(QString schema, SecretAttributes attributes) override;
};

#endif
