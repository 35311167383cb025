/*
 * keychain.cpp -- secret items in the kernel's key retention service, and
 * the in-memory twin.
 */
#include "keychain.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <keyutils.h>

// Files each secret under one description string built from its query, both as a kernel "user" key
// and in the in-memory map, so the two keychains match items by the same rule. The kernel methods
// first search the keyring for that description, then read or drop the key by the serial number
// found, and turn errno into a status through status_of. Payload copies sit in secret_bytes, which
// wipes its buffer before freeing it. keychain_default picks the keychain a caller gets: the
// installed pointer, else one built on first use.
static_assert(KERNEL_KEYRING_SESSION == KEY_SPEC_SESSION_KEYRING, "session keyring id");
static_assert(KERNEL_KEYRING_USER == KEY_SPEC_USER_KEYRING, "user keyring id");

void secret_wipe(void *bytes, size_t length)
{
    if (!bytes || !length)
        return;
    // Writes through a volatile pointer must be carried out, whereas a plain memset just before
    // free could be dropped as a dead store.
    volatile uint8_t *p = static_cast<volatile uint8_t *>(bytes);
    for (size_t i = 0; i < length; i++)
        p[i] = 0;
}

secret_bytes::~secret_bytes()
{
    clear();
}

secret_bytes::secret_bytes(secret_bytes &&other) noexcept : data_(other.data_), size_(other.size_)
{
    // Ownership moves with the pointer: other is left empty, so its destructor has nothing to wipe
    // or free.
    other.data_ = nullptr;
    other.size_ = 0;
}

secret_bytes &secret_bytes::operator=(secret_bytes &&other) noexcept
{
    // Without this test a self-move would wipe and free the very bytes it is meant to keep.
    if (this != &other) {
        clear();
        data_ = other.data_;
        size_ = other.size_;
        other.data_ = nullptr;
        other.size_ = 0;
    }
    return *this;
}

// The old content is wiped, not carried over, and a failed allocation leaves the object empty
// rather than with its former bytes. A length of 0 succeeds with a null data pointer.
bool secret_bytes::resize(size_t length)
{
    clear();
    if (length == 0)
        return true;
    data_ = static_cast<uint8_t *>(calloc(length, 1));
    if (!data_)
        return false;
    size_ = length;
    return true;
}

// The source must not lie inside this object's own buffer, because resize frees that buffer before
// the copy.
bool secret_bytes::assign(const void *bytes, size_t length)
{
    if (!resize(length))
        return false;
    if (length)
        std::memcpy(data_, bytes, length);
    return true;
}

void secret_bytes::clear()
{
    secret_wipe(data_, size_);
    free(data_);
    data_ = nullptr;
    size_ = 0;
}

/* ---- kernel keyring ---------------------------------------------------- */

kernel_keychain::kernel_keychain(int32_t keyring, unsigned timeout_seconds)
    : keyring_(keyring), timeout_(timeout_seconds)
{
}

// Joins the fields with colons: group "g", service "s" and account "a" give "corvane:g:s:a". A
// colon inside a field is refused since "a:b" + "c" and "a" + "b:c" would otherwise name the same
// item, and a NUL would cut the string short at c_str(). item_class and data_protection take no
// part, so queries that differ only there meet the same item.
bool kernel_keychain::description(const keychain_query &query, std::string *out)
{
    const std::string *fields[] = {&query.access_group, &query.service, &query.account};
    for (const std::string *f : fields) {
        if (f->empty() || f->find(':') != std::string::npos || f->find('\0') != std::string::npos)
            return false;
    }
    *out = "corvane:" + query.access_group + ":" + query.service + ":" + query.account;
    return out->size() < 4096;
}

namespace {

int status_of(int err)
{
    switch (err) {
    // A key that expired or was revoked can still turn up in a search; to callers it is as gone as
    // one never added.
    case ENOKEY:
    case EKEYEXPIRED:
    case EKEYREVOKED:
        return KEYCHAIN_ITEM_NOT_FOUND;
    case ENOMEM:
    case EDQUOT:
        return KEYCHAIN_ALLOCATE;
    case EINVAL:
        return KEYCHAIN_PARAM;
    case ENOSYS:
    case EPERM:
    case EACCES:
        return KEYCHAIN_NOT_AVAILABLE;
    default:
        return KEYCHAIN_IO;
    }
}

/* The key of the description in the keyring (or a keyring linked from it). */
int find_key(int32_t keyring, const std::string &desc, key_serial_t *id)
{
    // The last argument 0 means that a key found in a linked keyring is not linked anywhere else.
    long r = keyctl_search(keyring, "user", desc.c_str(), 0);
    if (r < 0)
        return status_of(errno);
    *id = static_cast<key_serial_t>(r);
    return KEYCHAIN_OK;
}

} // namespace

int kernel_keychain::add(const keychain_query &query, const void *bytes, size_t length,
                         keychain_accessible accessible)
{
    (void)accessible; /* kernel keys stay in this machine's memory either way */
    std::string desc;
    if (!description(query, &desc) || (!bytes && length) || length > 32767)
        return KEYCHAIN_PARAM;
    // add_key would update an existing "user" key of the same description in place, so the search
    // has to come first for a duplicate to be reported. Only a clear "not found" lets the add go
    // on.
    key_serial_t id;
    int status = find_key(keyring_, desc, &id);
    if (status == KEYCHAIN_OK)
        return KEYCHAIN_DUPLICATE_ITEM;
    if (status != KEYCHAIN_ITEM_NOT_FOUND)
        return status;
    id = add_key("user", desc.c_str(), bytes, length, keyring_);
    if (id < 0)
        return status_of(errno);
    if (timeout_)
        keyctl_set_timeout(id, timeout_);
    return KEYCHAIN_OK;
}

int kernel_keychain::copy_data(const keychain_query &query, secret_bytes *out)
{
    std::string desc;
    if (!out || !description(query, &desc))
        return KEYCHAIN_PARAM;
    key_serial_t id;
    int status = find_key(keyring_, desc, &id);
    if (status != KEYCHAIN_OK)
        return status;
    secret_bytes buf;
    // A read without a buffer just returns the payload's size. The size can change before the real
    // read, hence up to four attempts.
    long want = keyctl_read(id, nullptr, 0);
    for (int attempt = 0; attempt < 4; attempt++) {
        if (want < 0)
            return status_of(errno);
        if (!buf.resize(static_cast<size_t>(want)))
            return KEYCHAIN_ALLOCATE;
        if (want == 0)
            break;
        long got = keyctl_read(id, reinterpret_cast<char *>(buf.data()), buf.size());
        if (got < 0)
            return status_of(errno);
        if (got <= want) {
            // The key shrank in between: the bytes move to a buffer of the exact length, so that
            // size() tells the true payload length. The larger buffer is wiped when it is
            // replaced.
            if (got < want) {
                secret_bytes exact;
                if (!exact.assign(buf.data(), static_cast<size_t>(got)))
                    return KEYCHAIN_ALLOCATE;
                buf = std::move(exact);
            }
            *out = std::move(buf);
            return KEYCHAIN_OK;
        }
        want = got; /* the key grew in between: read again */
    }
    if (want == 0) {
        *out = std::move(buf);
        return KEYCHAIN_OK;
    }
    return KEYCHAIN_IO;
}

int kernel_keychain::remove(const keychain_query &query)
{
    std::string desc;
    if (!description(query, &desc))
        return KEYCHAIN_PARAM;
    int removed = 0;
    // A search yields one key at a time, and a linked keyring may hold another of the same
    // description, so it repeats until none is found. With two such keys, rounds 0 and 1 drop them
    // and round 2 returns KEYCHAIN_OK; finding none in round 0 returns KEYCHAIN_ITEM_NOT_FOUND.
    for (int round = 0; round < 16; round++) {
        key_serial_t id;
        int status = find_key(keyring_, desc, &id);
        if (status == KEYCHAIN_ITEM_NOT_FOUND)
            return removed ? KEYCHAIN_OK : KEYCHAIN_ITEM_NOT_FOUND;
        if (status != KEYCHAIN_OK)
            return status;
        // Revoking is the fallback when invalidation fails. A revoked key then reads as "not
        // found" in the next search, which ends the loop.
        if (keyctl_invalidate(id) != 0 && keyctl_revoke(id) != 0)
            return status_of(errno);
        removed++;
    }
    return KEYCHAIN_IO;
}

/* ---- in-memory twin ---------------------------------------------------- */

int memory_keychain::add(const keychain_query &query, const void *bytes, size_t length,
                         keychain_accessible accessible)
{
    std::string desc;
    if (!kernel_keychain::description(query, &desc) || (!bytes && length))
        return KEYCHAIN_PARAM;
    // The forced status comes after the parameter check but before the duplicate check, and leaves
    // both items and adds untouched.
    if (add_error)
        return add_error;
    if (items.count(desc))
        return KEYCHAIN_DUPLICATE_ITEM;
    item it;
    if (!it.bytes.assign(bytes, length))
        return KEYCHAIN_ALLOCATE;
    it.accessible = accessible;
    items.emplace(desc, std::move(it));
    adds++;
    return KEYCHAIN_OK;
}

int memory_keychain::copy_data(const keychain_query &query, secret_bytes *out)
{
    std::string desc;
    if (!out || !kernel_keychain::description(query, &desc))
        return KEYCHAIN_PARAM;
    auto it = items.find(desc);
    if (it == items.end())
        return KEYCHAIN_ITEM_NOT_FOUND;
    // Hands out a copy, so the stored item stays readable until remove.
    return out->assign(it->second.bytes.data(), it->second.bytes.size()) ? KEYCHAIN_OK : KEYCHAIN_ALLOCATE;
}

int memory_keychain::remove(const keychain_query &query)
{
    std::string desc;
    if (!kernel_keychain::description(query, &desc))
        return KEYCHAIN_PARAM;
    if (!items.erase(desc))
        return KEYCHAIN_ITEM_NOT_FOUND;
    removes++;
    return KEYCHAIN_OK;
}

/* ---- process default --------------------------------------------------- */

namespace {
std::atomic<keychain *> installed_keychain{nullptr};
}

keychain &keychain_default()
{
    keychain *k = installed_keychain.load();
    if (k)
        return *k;
    // Built once, on the first call that finds nothing installed; keys it adds expire after 600
    // seconds, ten minutes.
    static kernel_keychain system_keychain(KERNEL_KEYRING_USER, 600);
    return system_keychain;
}

// Only the pointer is kept: k stays the caller's and must outlive its use here. References that
// keychain_default gave out earlier still refer to the previous keychain.
void keychain_install(keychain *k)
{
    installed_keychain.store(k);
}
