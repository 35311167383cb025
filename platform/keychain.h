/*
 * keychain.h -- small secret items that one process hands to another.
 *
 * An item is found by its query: class (generic password), service,
 * account and access group. add refuses an item that exists already,
 * copy_data gives the item's bytes, remove deletes it.
 *
 * The Linux keychain is the kernel's key retention service: an item is a
 * "user" key in one keyring (the user's by default), described by the
 * query, and lives only in kernel memory, never on disk. Keys that this
 * keychain adds expire by themselves after a timeout, so an item that its
 * owner failed to remove does not outlive its use for long. Every buffer
 * that held an item's bytes on our side is wiped before it is released.
 *
 * Results are keychain statuses: 0 or a KEYCHAIN_* code. No call throws.
 */
#ifndef CORVANE_KEYCHAIN_H
#define CORVANE_KEYCHAIN_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

enum : int {
    KEYCHAIN_OK = 0,
    KEYCHAIN_IO = -36,
    KEYCHAIN_PARAM = -50,              /* a malformed query or item */
    KEYCHAIN_ALLOCATE = -108,
    KEYCHAIN_NOT_AVAILABLE = -25291,   /* no keychain service here */
    KEYCHAIN_DUPLICATE_ITEM = -25299,
    KEYCHAIN_ITEM_NOT_FOUND = -25300,
};

enum class keychain_class { generic_password };

/* When a stored item may be read. Both kinds stay on this machine. */
enum class keychain_accessible { when_unlocked, when_unlocked_this_device_only };

struct keychain_query {
    keychain_class item_class = keychain_class::generic_password;
    std::string service;
    std::string account;
    std::string access_group;
    bool data_protection = false;

    bool operator==(const keychain_query &other) const = default;
};

/* Bytes of a secret: a heap buffer that is overwritten with zeros whenever
 * it is released or replaced. Move-only. */
class secret_bytes {
public:
    secret_bytes() = default;
    ~secret_bytes();
    secret_bytes(secret_bytes &&other) noexcept;
    secret_bytes &operator=(secret_bytes &&other) noexcept;
    secret_bytes(const secret_bytes &) = delete;
    secret_bytes &operator=(const secret_bytes &) = delete;

    /* Replaces the content with a copy of length bytes; false when out of memory. */
    bool assign(const void *bytes, size_t length);
    /* Makes room for length bytes (content undefined); false when out of memory. */
    bool resize(size_t length);
    void clear();
    const uint8_t *data() const { return data_; }
    uint8_t *data() { return data_; }
    size_t size() const { return size_; }

private:
    uint8_t *data_ = nullptr;
    size_t size_ = 0;
};

/* Overwrites length bytes with zeros in a way the compiler keeps. */
void secret_wipe(void *bytes, size_t length);

class keychain {
public:
    virtual ~keychain() = default;
    virtual int add(const keychain_query &query, const void *bytes, size_t length,
                    keychain_accessible accessible) = 0;
    /* The bytes of the one matching item. */
    virtual int copy_data(const keychain_query &query, secret_bytes *out) = 0;
    virtual int remove(const keychain_query &query) = 0;
};

enum : int32_t { /* the kernel's special keyring ids */
    KERNEL_KEYRING_SESSION = -3,
    KERNEL_KEYRING_USER = -4,
};

class kernel_keychain : public keychain {
public:
    /* keyring: a keyring id (KERNEL_KEYRING_*); timeout_seconds: lifetime of
     * added keys, 0 for none. */
    explicit kernel_keychain(int32_t keyring = KERNEL_KEYRING_USER, unsigned timeout_seconds = 600);
    /* The key description of a query; false for a query that cannot be one
     * (an empty service, account or group, or one holding ":"). */
    static bool description(const keychain_query &query, std::string *out);

    int add(const keychain_query &query, const void *bytes, size_t length,
            keychain_accessible accessible) override;
    int copy_data(const keychain_query &query, secret_bytes *out) override;
    int remove(const keychain_query &query) override;

private:
    int32_t keyring_;
    unsigned timeout_;
};

/* The in-memory twin for tests. */
class memory_keychain : public keychain {
public:
    struct item {
        secret_bytes bytes;
        keychain_accessible accessible;
    };
    int add_error = 0; /* a status that add answers while set */
    int adds = 0, removes = 0;
    std::map<std::string, item> items; /* by kernel_keychain::description */

    int add(const keychain_query &query, const void *bytes, size_t length,
            keychain_accessible accessible) override;
    int copy_data(const keychain_query &query, secret_bytes *out) override;
    int remove(const keychain_query &query) override;
};

/* The process's keychain: the one installed, else a kernel_keychain on the
 * user's keyring. Install before first use (tests); nullptr restores it. */
keychain &keychain_default();
void keychain_install(keychain *k);

#endif
