// Waiting for another process to end: what a starting daemon does while the
// previous owner of the database finishes its stop.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "os/Process.h"

namespace {

// A child that ends once the test closes the pipe's write end.
struct PipedChild {
    pid_t pid = -1;
    int release = -1;
    PipedChild() {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid = fork();
        if (pid == 0) {
            close(fds[1]);
            char byte;
            while (read(fds[0], &byte, 1) > 0) {
            }
            _exit(0);
        }
        close(fds[0]);
        release = fds[1];
    }
    ~PipedChild() {
        if (release >= 0) close(release);
        if (pid > 0) waitpid(pid, nullptr, 0);
    }
};

TEST(Process, AwaitProcessEndReturnsOnceTheProcessHasEnded) {
    PipedChild child;
    ASSERT_GT(child.pid, 0);
    EXPECT_FALSE(os::AwaitProcessEnd(child.pid, 50)) << "a live process counted as ended";
    close(child.release);
    child.release = -1;
    // Ended but not yet reaped counts as ended.
    EXPECT_TRUE(os::AwaitProcessEnd(child.pid, 10000));
    ASSERT_EQ(waitpid(child.pid, nullptr, 0), child.pid);
    const pid_t gone = child.pid;
    child.pid = -1;
    EXPECT_TRUE(os::AwaitProcessEnd(gone, 10000)) << "no such process";
    EXPECT_TRUE(os::AwaitProcessEnd(-1, 10000));
}

}  // namespace
