// Launching the daemon's process: the started program as the system shows
// it (/proc): its arguments, working folder, session, standard streams on
// the null device, no other descriptor, no blocked signals, and started
// through a middle process that has ended. The test process makes itself
// the reaper of orphans, so that it adopts what it launched and leaves no
// zombie behind, whatever the system's first process does.
#include <signal.h>
#include <sys/prctl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "os/Process.h"
#include "support/ProcessLimits.h"
#include "support/Waiting.h"

namespace {

namespace fs = std::filesystem;

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The value of a "Name:\t..." line of /proc/<pid>/status.
std::string StatusField(int pid, const std::string& name) {
    std::istringstream lines(ReadWhole("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind(name + ":", 0) == 0) return line.substr(line.find_first_not_of(" \t", name.size() + 1));
    return {};
}

class LaunchProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        char pattern[] = "/tmp/launch-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = fs::canonical(pattern).string();
    }
    void TearDown() override {
        if (pid_ > 0) kill(pid_, SIGKILL);
        ReapAdopted();
        fs::remove_all(folder_);
    }
    // Waits (bounded) for every adopted or own child to end.
    static void ReapAdopted() {
        WaitUntil([] {
            int status = 0;
            while (waitpid(-1, &status, WNOHANG) > 0) {
            }
            return waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
        });
    }

    std::string folder_;
    int pid_ = 0;
};

}  // namespace

TEST_F(LaunchProcessTest, TheProgramRunsDetachedWithNothingInherited) {
    // The launching thread blocks a signal and holds a descriptor open that
    // may be inherited: neither may reach the program.
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    int leak[2];
    ASSERT_EQ(pipe(leak), 0);

    pid_ = os::LaunchProcess("/bin/sleep", "20 \"10\"", folder_, os::kLaunchHidden);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    close(leak[0]);
    close(leak[1]);
    ASSERT_GT(pid_, 0);

    const std::string proc = "/proc/" + std::to_string(pid_);
    EXPECT_EQ(fs::read_symlink(proc + "/exe"), fs::canonical("/bin/sleep"));
    EXPECT_EQ(ReadWhole(proc + "/cmdline"), std::string("/bin/sleep\0" "20\0" "10\0", 17));
    EXPECT_EQ(fs::read_symlink(proc + "/cwd").string(), folder_);

    // The program may open files of its own while it starts; what it was
    // given stays.
    std::vector<std::string> fds;
    auto onlyTheNullDevice = [&] {
        fds.clear();
        std::error_code ec;
        for (const fs::directory_entry& entry : fs::directory_iterator(proc + "/fd", ec)) {
            std::string target = fs::read_symlink(entry.path(), ec).string();
            fds.push_back(entry.path().filename().string() + " " + target);
        }
        std::sort(fds.begin(), fds.end());
        return fds == std::vector<std::string>{"0 /dev/null", "1 /dev/null", "2 /dev/null"};
    };
    EXPECT_TRUE(WaitUntil(onlyTheNullDevice)) << ::testing::PrintToString(fds);

    // A session of its own, started by the middle process: the program is
    // no session leader, so it can never take a controlling terminal.
    EXPECT_NE(getsid(pid_), getsid(0));
    EXPECT_NE(getsid(pid_), pid_);
    // The middle process has ended: the program was adopted.
    EXPECT_EQ(StatusField(pid_, "PPid"), std::to_string(getpid()));
    EXPECT_EQ(StatusField(pid_, "SigBlk"), "0000000000000000");

    kill(pid_, SIGKILL);
    int status = 0;
    EXPECT_EQ(waitpid(pid_, &status, 0), pid_);
    pid_ = 0;
}

TEST_F(LaunchProcessTest, FailuresAnswerZero) {
    struct Case {
        const char* what;
        std::string program;
        std::string folder;
    };
    fs::path script = fs::path(folder_) / "not-executable";
    std::ofstream(script) << "#!/bin/sh\n";
    const Case cases[] = {
        {"no such program", folder_ + "/missing", folder_},
        {"not executable", script.string(), folder_},
        {"no such folder", "/bin/true", folder_ + "/missing"},
        {"no program", "", folder_},
    };
    for (const Case& c : cases) EXPECT_EQ(os::LaunchProcess(c.program, "", c.folder, os::kLaunchHidden), 0) << c.what;
}

// A memory limit holds from the program's first instruction, as soft and
// hard limit; without one the program has the launcher's.
TEST_F(LaunchProcessTest, AMemoryLimitIsTheProgramsAddressSpace) {
    struct Case {
        uint64_t limit;
        std::string expected;
    };
    const Case cases[] = {
        {uint64_t(256) << 20, "268435456 268435456"},
        {0, AddressSpaceLimit(getpid())},
    };
    for (const Case& c : cases) {
        pid_ = os::LaunchProcess("/bin/sleep", "20", folder_, os::kLaunchHidden, c.limit);
        ASSERT_GT(pid_, 0);
        EXPECT_EQ(AddressSpaceLimit(pid_), c.expected) << c.limit;
        kill(pid_, SIGKILL);
        int status = 0;
        EXPECT_EQ(waitpid(pid_, &status, 0), pid_);
        pid_ = 0;
    }
}
