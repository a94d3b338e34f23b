// The socket watch: bytes wake a wait only while the socket is watched, and
// switch the watch off; a wake-up ends the next wait once; switching on over
// waiting bytes wakes at once; the end of the stream counts as bytes, a
// hang-up wakes once; a waiting thread is reached from another.
#include "os/SocketWatch.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

namespace {

using Woke = os::SocketWatch::Woke;

class SocketWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends_), 0);
        ASSERT_TRUE(watch_.Open(ends_[0]));
    }
    void TearDown() override {
        watch_.Close();
        close(ends_[0]);
        close(ends_[1]);
    }
    void SendByte() { ASSERT_EQ(send(ends_[1], "x", 1, 0), 1); }

    int ends_[2] = {-1, -1};
    os::SocketWatch watch_;
};

TEST_F(SocketWatchTest, BytesWakeAWaitOnlyWhileTheSocketIsWatched) {
    EXPECT_FALSE(watch_.IsWatching());  // a new watch starts switched off
    SendByte();
    // Both would be ready if the socket were watched: the wake-up alone is.
    watch_.Wake();
    EXPECT_EQ(watch_.Wait(), Woke::Woken);

    // Switched on over bytes already there: the next wait ends at once, and
    // that switches the watch off, bytes or not.
    watch_.Watch(true);
    EXPECT_TRUE(watch_.IsWatching());
    EXPECT_EQ(watch_.Wait(), Woke::Readable);
    watch_.Wake();
    EXPECT_EQ(watch_.Wait(), Woke::Woken);

    // On again after that wait, without an off in between; off twice, on twice.
    watch_.Watch(true);
    EXPECT_EQ(watch_.Wait(), Woke::Readable);
    watch_.Watch(false);
    watch_.Watch(false);
    watch_.Wake();
    EXPECT_EQ(watch_.Wait(), Woke::Woken);
    watch_.Watch(true);
    watch_.Watch(true);
    EXPECT_EQ(watch_.Wait(), Woke::Readable);
}

TEST_F(SocketWatchTest, AWakeUpEndsOneWaitOnly) {
    watch_.Wake();
    watch_.Wake();
    EXPECT_EQ(watch_.Wait(), Woke::Woken);
    // The two wake-ups were one: now only bytes end a wait.
    watch_.Watch(true);
    SendByte();
    EXPECT_EQ(watch_.Wait(), Woke::Readable);
}

TEST_F(SocketWatchTest, AWaitingThreadIsReachedByBytesAndByAWakeUp) {
    watch_.Watch(true);
    Woke woke = Woke::Failed;
    std::thread waiter([&] { woke = watch_.Wait(); });
    SendByte();
    waiter.join();
    EXPECT_EQ(woke, Woke::Readable);

    char byte;
    ASSERT_EQ(recv(ends_[0], &byte, 1, 0), 1);
    std::thread woken([&] { woke = watch_.Wait(); });
    watch_.Wake();
    woken.join();
    EXPECT_EQ(woke, Woke::Woken);
}

TEST_F(SocketWatchTest, TheEndOfTheStreamCountsAsBytes) {
    watch_.Watch(true);
    shutdown(ends_[1], SHUT_WR);
    EXPECT_EQ(watch_.Wait(), Woke::Readable);
}

// A hang-up is reported even with the watch off, but once: a thread that
// waits again while another still reads the socket is not woken for ever.
TEST_F(SocketWatchTest, AHangUpWithTheWatchOffWakesOnce) {
    shutdown(ends_[0], SHUT_RDWR);
    EXPECT_EQ(watch_.Wait(), Woke::Readable);
    watch_.Wake();
    EXPECT_EQ(watch_.Wait(), Woke::Woken);
    watch_.Watch(true);
    EXPECT_EQ(watch_.Wait(), Woke::Readable);
}

TEST(SocketWatch, NothingIsWatchedWithoutASocket) {
    os::SocketWatch watch;
    EXPECT_FALSE(watch.Open(os::kInvalidSocket));
    EXPECT_FALSE(watch.IsOpen());
    watch.Watch(true);
    watch.Wake();
    EXPECT_FALSE(watch.IsWatching());
    EXPECT_EQ(watch.Wait(), Woke::Failed);
}

}  // namespace
