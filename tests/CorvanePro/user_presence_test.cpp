/*
 * The questions the unlock sheet asks on the GUI thread without holding
 * it: the Secret Service's calls, whose blocking form is held by the test
 * until it lets them go.
 */
#include "app_test_support.h"
#include "bitlocker_unlock.h"
#include "secret_store.h"
#include "settings_store.h"
#include "user_presence.h"
#include "fake_user_presence.h"
#include "memory_secret_store.h"
#include "memory_settings_store.h"

#include <gtest/gtest.h>

#include <QThread>
#include <QTimer>

#include <atomic>
#include <optional>
#include <semaphore>
#include <unistd.h>

namespace {

/* The Secret Service's blocking calls, held until the test lets each go:
 * the async forms must leave the caller's thread to run meanwhile. */
class HeldSecretService : public SecretServiceStore {
public:
    std::counting_semaphore<8> release{0};
    std::atomic<int> entered{0};
    std::atomic<bool> onCallersThread{false};
    QThread *callers = QThread::currentThread();
    MemorySecretStore kept;

    void hold()
    {
        if (QThread::currentThread() == callers)
            onCallersThread = true;
        entered++;
        release.acquire();
    }
    SecretStatus store(const QString &schema, const SecretAttributes &attributes, const QString &label,
                       const uint8_t *bytes, size_t length) override
    {
        hold();
        return kept.store(schema, attributes, label, bytes, length);
    }
    SecretStatus lookup(const QString &schema, const SecretAttributes &attributes, secret_bytes *out) override
    {
        hold();
        return kept.lookup(schema, attributes, out);
    }
    SecretStatus remove(const QString &schema, const SecretAttributes &attributes) override
    {
        hold();
        return kept.remove(schema, attributes);
    }
};

} // namespace

TEST(SecretServiceStore, TheAsyncCallsWaitForTheServiceOffTheCallersThread)
{
    HeldSecretService service;
    MemorySettingsStore defaults;
    FakeUserPresence presence;
    std::optional<bool> remembered;
    auto remember = [](SecretStore &s, SettingsStore &d, std::optional<bool> &out) -> QCoro::Task<> {
        out = co_await rememberBitLockerKeyAsync(s, d, QStringLiteral("pass word"), false, QStringLiteral("KEY"));
    };
    QCoro::Task<> remembering = remember(service, defaults, remembered);
    /* the forget before the store, then the store: each held by the
     * service while the caller's loop runs on */
    for (int call = 1; call <= 2; call++) {
        ASSERT_TRUE(spinUntil([&] { return service.entered == call; }, 10000)) << "call " << call;
        EXPECT_FALSE(remembered) << "call " << call;
        service.release.release();
    }
    ASSERT_TRUE(spinUntil([&] { return remembered.has_value(); }, 10000));
    EXPECT_TRUE(*remembered);
    await(std::move(remembering));
    ASSERT_EQ(1u, service.kept.items.size());
    EXPECT_EQ("Ppass word", service.kept.items[0].bytes);

    std::optional<std::optional<RecalledSecret>> recalled;
    auto recall = [](UserPresence &p, SecretStore &s, auto &out) -> QCoro::Task<> {
        out = co_await recallBitLockerKeyAsync(p, s, QStringLiteral("KEY"), QStringLiteral("why"));
    };
    QCoro::Task<> recalling = recall(presence, service, recalled);
    ASSERT_TRUE(spinUntil([&] { return service.entered == 3; }, 10000));
    EXPECT_FALSE(recalled);
    service.release.release();
    ASSERT_TRUE(spinUntil([&] { return recalled.has_value(); }, 10000));
    ASSERT_TRUE(recalled->has_value());
    EXPECT_EQ(QStringLiteral("pass word"), (*recalled)->secret);
    EXPECT_EQ(1, presence.asked);
    await(std::move(recalling));
    EXPECT_FALSE(service.onCallersThread) << "the Secret Service was waited for on the caller's thread";
}
