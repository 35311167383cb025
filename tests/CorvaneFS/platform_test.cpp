/*
 * The platform pieces the extension stands on: the timer queue, the log's
 * formats, file names and identifiers, and the file resource.
 */
#include "fs_support.h"

#include "file_resource.h"
#include "os_log.h"
#include "timer_queue.h"

#include <atomic>
#include <future>
#include <thread>

#include <fcntl.h>

using namespace fst;

namespace {

using namespace std::chrono_literals;

/* Cancelling waits for a handler that is running: nothing of the timer's
 * runs once cancel has returned. */
TEST(TimerQueue, CancelWaitsForARunningTick)
{
    serial_timer_queue queue("test.queue");
    // The two promises order the threads without guessing at times: started reports that the tick
    // is inside the handler, release keeps it there until the test has looked at the canceller.
    std::promise<void> started, release;
    std::shared_future<void> go = release.get_future().share();
    std::atomic<bool> inside{false}, once{false};
    auto id = queue.schedule(0ms, 1h, 0ms, [&] {
        // A promise can be set only once, so a further tick has to leave before it reaches
        // set_value, which would throw.
        if (once.exchange(true))
            return;
        inside = true;
        started.set_value();
        go.wait();
        inside = false;
    });
    started.get_future().wait();
    std::atomic<bool> returned{false};
    std::thread canceller([&] {
        queue.cancel(id);
        returned = true;
        // The handler clears inside as its last step, so a true value here means cancel came back
        // before the handler had finished.
        EXPECT_FALSE(inside) << "cancel returned while the tick ran";
    });
    // Gives the canceller time to reach cancel and block there; if the thread starts late,
    // returned is still false and the check holds.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(returned);
    release.set_value();
    canceller.join();
    EXPECT_TRUE(returned);
    EXPECT_EQ(0u, queue.timer_count());
}

/* A handler may cancel its own timer, and the last owner of the queue may
 * let it go from inside a handler. */
TEST(TimerQueue, HandlersMayCancelAndReleaseTheirQueue)
{
    std::atomic<int> runs{0};
    {
        serial_timer_queue queue("test.queue");
        serial_timer_queue::timer_id id = 0;
        std::promise<void> done;
        std::mutex m;
        // With no delay the handler can start before schedule has returned. Holding the mutex
        // until id is assigned keeps it from cancelling timer 0.
        std::unique_lock<std::mutex> hold(m);
        id = queue.schedule(0ms, 1ms, 0ms, [&] {
            std::lock_guard<std::mutex> g(m);
            EXPECT_TRUE(queue.on_queue());
            runs++;
            // Here cancel runs on the queue's own thread and must not wait for the running tick,
            // as that would be waiting for itself.
            queue.cancel(id);
            done.set_value();
        });
        hold.unlock();
        done.get_future().wait();
        // Twenty periods of 1 ms, enough for a timer that survived its cancel to run again and
        // raise the count above 1.
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(1, runs);
        EXPECT_FALSE(queue.on_queue());
    }
    // The handler shares ownership of the holder, not of the queue itself, so it can destroy the
    // queue through reset while the holder stays valid. The handler still uses its captures after
    // that reset, so they have to outlive the queue's destruction.
    auto owned = std::make_shared<std::unique_ptr<serial_timer_queue>>(new serial_timer_queue("test.queue"));
    std::promise<void> gone;
    (*owned)->schedule(0ms, 1h, 0ms, [owned, &gone] {
        owned->reset(); /* the queue goes from its own thread */
        gone.set_value();
    });
    gone.get_future().wait();
}

TEST(TimerQueue, RepeatsUntilCancelled)
{
    serial_timer_queue queue("test.queue");
    std::atomic<int> runs{0};
    std::promise<void> three;
    auto id = queue.schedule(0ms, 1ms, 0ms, [&] {
        // Compares with exactly 3 because ticks go on after the third, and a second set_value
        // would throw.
        if (++runs == 3)
            three.set_value();
    });
    three.get_future().wait();
    queue.cancel(id);
    // Cancel has waited for any running tick, so this count is final; the 20 ms that follow would
    // fit about twenty more runs.
    int after = runs;
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(after, runs);
}

TEST(OsLog, PrivacyMarksAreTakenOut)
{
    // Only the privacy mark leaves a conversion. A doubled percent sign stays doubled, since the
    // result is still a format to be expanded later.
    struct Case {
        const char *format, *plain;
    } cases[] = {
        {"loaded %{public}s (%{public}s)", "loaded %s (%s)"},
        {"%{private}d items", "%d items"},
        {"100%% of %{public}s", "100%% of %s"},
        {"%llu and %ld", "%llu and %ld"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.plain, os_log_plain_format(c.format));
    LogCatcher log;
    os_logger("ca.tevo.corvane.fs", "fs").error("%{public}s: unmount could not write everything (%d)", "disk2", -5);
    EXPECT_TRUE(log.has("disk2: unmount could not write everything (-5)", os_log_level::error));
    os_log_level level;
    // Level names need not match the enumerator: "Default" gives notice. An unknown name is
    // reported by the return value.
    EXPECT_TRUE(os_log_level_from_name("Default", &level));
    EXPECT_EQ(os_log_level::notice, level);
    EXPECT_FALSE(os_log_level_from_name("loud", &level));
}

TEST(Fskit, NamesIdentifiersAndErrors)
{
    EXPECT_EQ(std::optional<std::string>("caf\xC3\xA9"), fskit::FileName("caf\xC3\xA9").text());
    // In UTF-8 the byte E9 opens a three-byte sequence, and nothing follows it here, so the name
    // has no text.
    EXPECT_FALSE(fskit::FileName("caf\xE9").text().has_value());
    EXPECT_FALSE(fskit::FileName("\xED\xA0\x80").text().has_value()) << "a surrogate is not UTF-8";
    fskit::Identifier id;
    // Sixteen different bytes, A0 to AF, make any swapped or dropped byte visible in the 4-2-2-2-6
    // grouping of the text.
    for (int i = 0; i < 16; i++)
        id.bytes[i] = static_cast<uint8_t>(0xA0 + i);
    EXPECT_EQ("A0A1A2A3-A4A5-A6A7-A8A9-AAABACADAEAF", id.uuidString());
    EXPECT_EQ(70, fskit::errorForPOSIXError(70).code);
    EXPECT_FALSE(fskit::errorForPOSIXError(70).description.empty());
}

/* Inside an InlineTasks scope a started task has run, on this thread, by
 * the time startTask returns; scopes nest and end. */
TEST(Fskit, InlineTasksRunOnTheCallersThread)
{
    std::atomic<bool> ran{false};
    std::thread::id where;
    {
        fskit::InlineTasks scope;
        fskit::startTask([&] {
            where = std::this_thread::get_id();
            ran = true;
        });
        EXPECT_TRUE(ran);
        EXPECT_EQ(std::this_thread::get_id(), where);
        {
            fskit::InlineTasks inner;
        }
        ran = false;
        // If the end of the inner scope had switched inline running off altogether, this task
        // would go to another thread.
        fskit::startTask([&] { ran = true; });
        EXPECT_TRUE(ran) << "still inline after an inner scope ended";
    }
    std::promise<std::thread::id> other;
    fskit::startTask([&] { other.set_value(std::this_thread::get_id()); });
    EXPECT_NE(std::this_thread::get_id(), other.get_future().get());
    // The task refers to a promise on this stack, and get can return while set_value is still
    // finishing, so the task must be over before the test leaves.
    fskit::waitForTasks();
}

TEST(FileResource, OpensImagesAndNamesThem)
{
    TempDir dir;
    std::string path = dir.file("disk3s1.img");
    ASSERT_TRUE(wt::write_file(path, Bytes(1 << 20, 0x11)));
    int error = 0;
    // With an empty name the resource is called after the last part of its path; a name that is
    // given, as with "disk3" below, takes precedence.
    auto r = file_block_resource::open(path, "", false, &error);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ("disk3s1.img", r->BSDName());
    EXPECT_EQ(512u, r->blockSize());
    // 1,048,576 bytes in blocks of 512 make 2,048 blocks.
    EXPECT_EQ(2048u, r->blockCount());
    EXPECT_TRUE(r->isWritable());
    Bytes b(4096);
    // Starts at 1,047,552 and asks for 4,096 bytes with only 1,024 left: the count is cut and no
    // error is set.
    fskit::IOResult io = r->read(b.data(), (1 << 20) - 1024, b.size());
    EXPECT_FALSE(io.error);
    EXPECT_EQ(1024u, io.bytes) << "short at the end";
    EXPECT_FALSE(r->write(b.data(), 0, 512).error);
    EXPECT_FALSE(r->metadataFlush());
    auto ro = file_block_resource::open(path, "disk3", true, &error);
    ASSERT_NE(nullptr, ro);
    EXPECT_EQ("disk3", ro->BSDName());
    EXPECT_FALSE(ro->isWritable());
    fskit::IOResult w = ro->write(b.data(), 0, 512);
    ASSERT_TRUE(w.error);
    EXPECT_EQ(30, w.error->code);
    EXPECT_EQ(nullptr, file_block_resource::open(dir.file("absent"), "", false, &error));
    EXPECT_EQ(NTFS_ENOENT, error);
    std::string tiny = dir.file("tiny");
    // 100 bytes do not fill even one 512-byte block, and opening such a file is refused.
    ASSERT_TRUE(wt::write_file(tiny, Bytes(100)));
    EXPECT_EQ(nullptr, file_block_resource::open(tiny, "", false, &error));
    EXPECT_EQ(NTFS_EINVAL, error);
}

/* A descriptor the starter opened: taken over as it is (the device node
 * need not be openable by this process), writable only when it was opened
 * for writing, named after the file it was opened on. */
TEST(FileResource, TakesOverAnInheritedDescriptor)
{
    TempDir dir;
    std::string path = dir.file("volume.img");
    ASSERT_TRUE(wt::write_file(path, Bytes(1 << 20, 0x22)));
    // Writing needs both a descriptor opened for it and a caller who does not ask for read-only;
    // either one alone rules it out.
    struct Case {
        int mode;
        bool read_only;
        bool writable;
    } cases[] = {
        {O_RDWR, false, true},
        {O_RDONLY, false, false},
        {O_RDWR, true, false},
    };
    for (const Case &c : cases) {
        int fd = open(path.c_str(), c.mode);
        ASSERT_GE(fd, 3);
        int error = 0;
        auto r = file_block_resource::open("/dev/fd/" + std::to_string(fd), "disk5", c.read_only, &error);
        ASSERT_NE(nullptr, r) << error;
        EXPECT_EQ(c.writable, r->isWritable());
        // The path reported is that of the image, not the /dev/fd name passed to open.
        EXPECT_EQ(path, r->path());
        EXPECT_EQ("disk5", r->BSDName());
        // The resource closes the number it was handed, so the test must not close it again; the
        // read below goes through the descriptor the resource keeps.
        EXPECT_EQ(-1, fcntl(fd, F_GETFD)) << "the inherited number is given up";
        Bytes b(512);
        EXPECT_FALSE(r->read(b.data(), 0, b.size()).error);
        EXPECT_EQ(0x22, b[0]);
    }
}

} // namespace
