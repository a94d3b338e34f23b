// POSIX resource limits, the reserve descriptor and poll.
#include "os/Descriptors.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace os {

uint64_t RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    // With equal limits there is nothing to raise, so the current value is already the answer.
    if (limit.rlim_cur == limit.rlim_max) return limit.rlim_cur;
    rlimit raised = limit;
    // A process may lift its soft limit up to the hard one without privilege: 1024 under a hard
    // limit of 4096 asks for 4096, and a refusal reports 1024.
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) return raised.rlim_cur;
    return limit.rlim_cur;
}

int ReserveDescriptor() { return open("/dev/null", O_RDONLY | O_CLOEXEC); }

void ReleaseDescriptor(int descriptor) {
    if (descriptor >= 0) close(descriptor);
}

InputWait WaitForInput(int descriptor, int milliseconds) {
    using Clock = std::chrono::steady_clock;
    // Fixed once, so signals cannot stretch the wait: 500 ms interrupted after 200 polls again for
    // about 300.
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd ready{descriptor, POLLIN, 0};
        // A negative timeout would make poll wait forever, hence the 0, which still checks once.
        const int n = poll(&ready, 1, left > 0 ? int(left) : 0);
        if (n > 0) return InputWait::Ready;
        if (n == 0) return InputWait::TimedOut;
        if (errno != EINTR) return InputWait::Failed;
    }
}

}  // namespace os
