/*
 * The BitLocker session key item on the in-memory keychain and in a real
 * kernel session keyring.
 */
#include "session_key.h"
#include "shared_ids.h"

#include "ntfs.h"
#include "ntfs_image.h"

#include <gtest/gtest.h>

#include <keyutils.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace {

/* An exported XTS-AES 128 key blob: method, key length 32, 0, key. */
std::vector<uint8_t> blob(uint8_t fill, uint8_t key_length = 32)
{
    ntfs_bde_key_blob b;
    // Clears the whole structure first, so the header byte that is not set below is zero.
    memset(&b, 0, sizeof b);
    b.method = NTFS_BDE_XTS128;
    b.key_length = key_length;
    // key_length must not exceed the 64 bytes of the key field, or this writes past it.
    memset(b.key, fill, key_length);
    const uint8_t *p = reinterpret_cast<const uint8_t *>(&b);
    // Four header bytes plus the key, without the unused rest of the key field: 36 bytes for a
    // 32-byte key, 68 for the longest.
    return std::vector<uint8_t>(p, p + 4 + key_length);
}

// Copies the secret into a plain vector so that the test macros can compare and print it.
std::vector<uint8_t> bytes_of(const secret_bytes &s)
{
    return std::vector<uint8_t>(s.data(), s.data() + s.size());
}

TEST(SessionKey, TheQueryNamesTheItemExactly)
{
    keychain_query q = bitLockerSessionQuery("disk6s1");
    EXPECT_EQ(q.item_class, keychain_class::generic_password);
    EXPECT_EQ(q.service, "ca.tevo.corvane.bitlocker.session");
    EXPECT_EQ(q.account, "disk6s1");
    EXPECT_EQ(q.access_group, "K3W8TZ61VN.ca.tevo.corvane.keys");
    EXPECT_TRUE(q.data_protection);
    std::string desc;
    // The kernel name joins a fixed prefix, access group, service and account with colons. An
    // empty account is refused, and so is one that contains a colon, which could not be told from
    // the separator.
    ASSERT_TRUE(kernel_keychain::description(q, &desc));
    EXPECT_EQ(desc, "corvane:K3W8TZ61VN.ca.tevo.corvane.keys:ca.tevo.corvane.bitlocker.session:disk6s1");
    EXPECT_FALSE(kernel_keychain::description(bitLockerSessionQuery(""), &desc));
    EXPECT_FALSE(kernel_keychain::description(bitLockerSessionQuery("a:b"), &desc));
}

TEST(SessionKey, StoringReplacesAnEarlierKey)
{
    memory_keychain kc;
    std::vector<uint8_t> first = blob(0x11), second = blob(0x22);
    ASSERT_EQ(storeBitLockerSessionKey(kc, first.data(), first.size(), "disk6s1"), KEYCHAIN_OK);
    ASSERT_EQ(storeBitLockerSessionKey(kc, second.data(), second.size(), "disk6s1"), KEYCHAIN_OK);
    EXPECT_EQ(kc.items.size(), 1u);
    // Two adds but one remove: the first store had nothing to replace, the second took the old
    // item out before adding its own.
    EXPECT_EQ(kc.adds, 2);
    EXPECT_EQ(kc.removes, 1);
    EXPECT_EQ(kc.items.begin()->second.accessible, keychain_accessible::when_unlocked_this_device_only);
    secret_bytes got;
    ASSERT_TRUE(readBitLockerSessionKey(kc, "disk6s1", &got));
    EXPECT_EQ(bytes_of(got), second);
    // Another volume's name must not find this key.
    EXPECT_FALSE(readBitLockerSessionKey(kc, "disk6s2", &got));

    EXPECT_EQ(deleteBitLockerSessionKey(kc, "disk6s1"), KEYCHAIN_OK);
    // A second delete reports the missing item instead of success, so callers can tell the two
    // apart.
    EXPECT_EQ(deleteBitLockerSessionKey(kc, "disk6s1"), KEYCHAIN_ITEM_NOT_FOUND);
    EXPECT_FALSE(readBitLockerSessionKey(kc, "disk6s1", &got));

    // Makes the in-memory keychain fail its next add; the store has to hand that error back
    // unchanged.
    kc.add_error = KEYCHAIN_NOT_AVAILABLE;
    EXPECT_EQ(storeBitLockerSessionKey(kc, first.data(), first.size(), "disk6s1"), KEYCHAIN_NOT_AVAILABLE);
}

TEST(SessionKey, OnlyKeyBlobsAreStored)
{
    memory_keychain kc;
    std::vector<uint8_t> good = blob(0x33);
    std::vector<uint8_t> longest = blob(0x44, 64);
    EXPECT_TRUE(sessionKeyBlobIsWellFormed(longest.data(), longest.size()));
    EXPECT_EQ(longest.size(), sizeof(ntfs_bde_key_blob));
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
    };
    // 69 bytes whose length byte says 65, so size and length agree with each other and the 64-byte
    // key limit is what refuses the blob.
    std::vector<uint8_t> too_long = longest;
    too_long.push_back(0);
    too_long[2] = 65;
    // 35 bytes, while the length byte still promises 32 bytes of key after the four-byte header.
    std::vector<uint8_t> short_by_one(good.begin(), good.end() - 1);
    const Case cases[] = {
        {"empty", {}},
        {"head only, cut short", {0x04, 0x80, 0x00}},
        {"one byte short of its length", short_by_one},
        {"longer than any key", too_long},
    };
    for (const auto &c : cases)
        EXPECT_EQ(storeBitLockerSessionKey(kc, c.bytes.data(), c.bytes.size(), "disk6s1"), KEYCHAIN_PARAM) << c.what;
    // The malformed blobs were turned away before an add was made on the keychain.
    EXPECT_EQ(kc.adds, 0);
    EXPECT_EQ(storeBitLockerSessionKey(kc, good.data(), good.size(), "disk6s1"), KEYCHAIN_OK);
}

/* ---- the kernel's keyring ---------------------------------------------- */

class KernelSessionKey : public ::testing::Test {
protected:
    // Joining with a null name creates a new anonymous keyring, so each test of this fixture
    // starts without items from the one before. Where the kernel refuses, the skip in SetUp keeps
    // the test body from running.
    void SetUp() override
    {
        /* a fresh session keyring of our own, so nothing leaks into the user's */
        if (keyctl_join_session_keyring(nullptr) < 0)
            GTEST_SKIP() << "no kernel keyring here: " << strerror(errno);
    }
};

/* The expiry column of a key in /proc/keys ("perm" for none). */
std::string expiry_of(key_serial_t id)
{
    std::ifstream f("/proc/keys");
    std::string line;
    char hex[32];
    // /proc/keys lists serials as eight hexadecimal digits with leading zeros, so the number is
    // formatted the same way and compared as text.
    snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(id));
    while (std::getline(f, line)) {
        std::istringstream s(line);
        std::string serial, flags, usage, expiry;
        s >> serial >> flags >> usage >> expiry;
        if (serial == hex)
            return expiry;
    }
    // Empty when the file cannot be read or does not list the key; the caller then leaves the
    // lifetime unchecked.
    return "";
}

TEST_F(KernelSessionKey, StoreReadReplaceDelete)
{
    kernel_keychain kc(KERNEL_KEYRING_SESSION, 120);
    // The blobs differ in size, 36 and 68 bytes, so the replacement has to change the stored
    // length as well as the content.
    std::vector<uint8_t> first = blob(0x5A), second = blob(0xA5, 64);
    EXPECT_FALSE([&] { secret_bytes s; return readBitLockerSessionKey(kc, "disk6s1", &s); }());
    ASSERT_EQ(storeBitLockerSessionKey(kc, first.data(), first.size(), "disk6s1"), KEYCHAIN_OK);
    secret_bytes got;
    ASSERT_TRUE(readBitLockerSessionKey(kc, "disk6s1", &got));
    EXPECT_EQ(bytes_of(got), first);

    ASSERT_EQ(storeBitLockerSessionKey(kc, second.data(), second.size(), "disk6s1"), KEYCHAIN_OK);
    ASSERT_TRUE(readBitLockerSessionKey(kc, "disk6s1", &got));
    EXPECT_EQ(bytes_of(got), second);

    /* one key, in the kernel, with a lifetime */
    std::string desc;
    ASSERT_TRUE(kernel_keychain::description(bitLockerSessionQuery("disk6s1"), &desc));
    // Looks the key up with keyutils itself, which shows that the item is in the session keyring
    // under the expected name and not just held by the object under test. The final 0 means the
    // key found is not linked into another keyring.
    long id = keyctl_search(KEY_SPEC_SESSION_KEYRING, "user", desc.c_str(), 0);
    ASSERT_GT(id, 0);
    std::string expiry = expiry_of(static_cast<key_serial_t>(id));
    if (!expiry.empty()) {
        EXPECT_NE(expiry, "perm");
    }

    /* adding over an existing item is refused, as the item's owner deletes first */
    EXPECT_EQ(kc.add(bitLockerSessionQuery("disk6s1"), first.data(), first.size(),
                     keychain_accessible::when_unlocked_this_device_only),
              KEYCHAIN_DUPLICATE_ITEM);

    EXPECT_EQ(deleteBitLockerSessionKey(kc, "disk6s1"), KEYCHAIN_OK);
    EXPECT_FALSE(readBitLockerSessionKey(kc, "disk6s1", &got));
    EXPECT_EQ(deleteBitLockerSessionKey(kc, "disk6s1"), KEYCHAIN_ITEM_NOT_FOUND);
    // keyctl_search returns -1 when there is no such key.
    EXPECT_LT(keyctl_search(KEY_SPEC_SESSION_KEYRING, "user", desc.c_str(), 0), 0);
}

TEST_F(KernelSessionKey, AnotherProcessOfTheSessionReadsTheKey)
{
    kernel_keychain kc(KERNEL_KEYRING_SESSION, 120);
    std::vector<uint8_t> key = blob(0x7E, 16);
    // The method is stored low byte first, so changing byte 0 from 0x04 to 0x02 switches the
    // cipher and leaves the second byte alone.
    key[0] = 0x02; /* AES-CBC 128 */
    ASSERT_EQ(storeBitLockerSessionKey(kc, key.data(), key.size(), "disk9s1"), KEYCHAIN_OK);
    // The child inherits the session keyring, so it can find the key by name through a keychain
    // object of its own.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        kernel_keychain extension(KERNEL_KEYRING_SESSION, 0);
        secret_bytes got;
        bool ok = readBitLockerSessionKey(extension, "disk9s1", &got) && got.size() == key.size() &&
                  memcmp(got.data(), key.data(), key.size()) == 0;
        // _exit ends the child without running the test program's exit handlers or flushing output
        // buffers copied from the parent; the status carries the result back.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    EXPECT_TRUE(wait_child(child, 60000, &status)) << "the reader did not finish";
    // A child killed by a signal has no exit status, so WIFEXITED is checked first.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(deleteBitLockerSessionKey(kc, "disk9s1"), KEYCHAIN_OK);
}

} // namespace
