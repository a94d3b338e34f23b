// Test support for code that must never wait on a pipe put where a file was
// expected: the code runs on a thread of its own, and when it has not ended
// in generous time a writer opens and closes each pipe, so a reader blocked
// in its open goes on (and reads an end of file). The test fails instead of
// hanging, on a fault as on its mend.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

// Runs `work` and waits for it; false when it had not ended within `limit`
// (it has ended when this returns, either way).
template <class Work>
bool EndsWithoutWaitingOnPipes(Work work, const std::vector<std::string>& pipes,
                               std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::promise<void> done;
    std::future<void> ended = done.get_future();
    std::thread runner([&] {
        work();
        done.set_value();
    });
    const bool inTime = ended.wait_for(limit) == std::future_status::ready;
    // The work may open another pipe, or the same one again, after a release.
    while (ended.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        for (const std::string& pipe : pipes) {
            const int fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) close(fd);
        }
        ended.wait_for(std::chrono::milliseconds(50));
    }
    runner.join();
    return inTime;
}
