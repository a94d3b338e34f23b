// Crash reports and console close handling, each run in a forked child that
// works in a folder of its own: the report files it leaves, how it ends, and
// what it printed. Every wait is bounded; a child that hangs is killed.
#include "core/ProcessHandlers.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ryn/Time.h"
#include "support/Waiting.h"

namespace fs = std::filesystem;

namespace {

// The parent's limit for a child to end. kChildWait is half of it, 5 seconds, and AwaitTheEnd
// sleeps twice as long, 20 seconds, so the three keep their order when this changes. The default
// time in Heard is separate and does not follow.
constexpr int kChildTimeoutMs = 10000;

// A file that cannot be opened reads as an empty string, so a missing report shows up as a failed
// comparison.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The child's own waits give up before the parent's patience does.
constexpr std::chrono::milliseconds kChildWait{kChildTimeoutMs / 2};

// Whether a thread of this process other than the main one (the console
// signal thread) is back in its wait for the next console signal.
bool ConsoleThreadWaits() {
    // Linux lists one entry here for each thread, named by its thread id.
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        const pid_t id = pid_t(std::stol(task.path().filename().string()));
        // The main thread's id equals the process id.
        if (id == getpid()) continue;
        if (IsBlockedInSystemCall(id, SYS_poll) || IsBlockedInSystemCall(id, SYS_ppoll)) return true;
    }
    return false;
}

// A child that a signal should end waits for it past the parent's patience,
// so a signal that never ends it shows as a time-out, not as an exit of its own.
[[noreturn]] void AwaitTheEnd() {
    SleepMs(2 * kChildTimeoutMs);
    // _exit skips the exit handlers, so giving up here leaves no report from the exit guard.
    _exit(92);
}

// At most one of the three flags is set, and exitCode and signal mean something only beside
// theirs. A child killed for taking too long is marked timedOut alone, so its SIGKILL is not taken
// for an ending of its own.
struct Ending {
    bool timedOut = false;
    bool exited = false;
    int exitCode = -1;
    bool signalled = false;
    int signal = 0;
};

// Lets a failed expectation say how the child really ended.
std::ostream& operator<<(std::ostream& out, const Ending& e) {
    if (e.timedOut) return out << "timed out";
    if (e.exited) return out << "exit " << e.exitCode;
    if (e.signalled) return out << "signal " << e.signal;
    return out << "unknown";
}

// A temporary folder with the child's working folder "work" (where reports
// go) and its standard output "out.txt" beside it.
class ChildFolder {
public:
    ChildFolder() {
        std::string pattern = (fs::temp_directory_path() / "korvex-handlers-XXXXXX").string();
        // mkdtemp writes the chosen name over the X characters in the string itself, so root_ is
        // copied only after it succeeds.
        if (mkdtemp(pattern.data())) root_ = pattern;
        fs::create_directory(Work());
    }
    ~ChildFolder() {
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code error;
        if (!root_.empty()) fs::remove_all(root_, error);
    }
    std::string Work() const { return root_ + "/work"; }
    std::string Output() const { return root_ + "/out.txt"; }
    // Sorted, because a folder is listed in no fixed order and the tests compare whole lists. The
    // output file lies outside the work folder and so is not among the names.
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(Work())) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string Report(const std::string& name) const { return ReadFile(Work() + "/" + name); }

private:
    std::string root_;
};

// A forked child running `body`; it tells the parent of its progress with
// single bytes.
class Child {
public:
    using Body = std::function<void(Child&)>;

    Child(const ChildFolder& folder, const Body& body) {
        int toParent[2];
        if (pipe(toParent) != 0) return;
        // Text still buffered at the fork would exist in both processes and could be written
        // twice.
        std::fflush(stdout);
        std::fflush(stderr);
        pid_ = fork();
        if (pid_ == 0) {
            close(toParent[0]);
            toParent_ = toParent[1];
            // Does not return, so the lines below run only in the parent.
            RunInChild(folder, body);
        }
        // The child must hold the only write end. When it dies the pipe then reports its end, and
        // Heard fails at once instead of using up its time.
        close(toParent[1]);
        fromChild_ = toParent[0];
    }
    ~Child() {
        // A failed ASSERT leaves the test before its own call to Finish; the child is then still
        // waited for here and does not outlive the test.
        if (pid_ > 0 && !finished_) Finish();
        if (fromChild_ >= 0) close(fromChild_);
    }

    bool Started() const { return pid_ > 0; }

    // In the child.
    void Tell(char c) { (void)!write(toParent_, &c, 1); }

    // In the parent: the next byte the child tells, within the time.
    bool Heard(char expected, int timeoutMs = 5000) {
        pollfd p{fromChild_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) != 1) return false;
        char c = 0;
        // read gives 0 when the child ended without telling anything, which counts as not heard,
        // as does a different byte. The byte is consumed either way.
        return read(fromChild_, &c, 1) == 1 && c == expected;
    }
    // The signal goes to the process as a whole, so the kernel may deliver it to any thread that
    // does not block it.
    void Send(int signal) { kill(pid_, signal); }

    // Waits for the child to end; kills it when it takes too long.
    Ending Finish() {
        // Set before the wait so that the destructor does not wait again for a process id that has
        // been reaped.
        finished_ = true;
        Ending ending;
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kChildTimeoutMs);
        // With WNOHANG, waitpid gives 0 while the child is still running, so a 0 left after the
        // loop means that the deadline passed.
        pid_t done = 0;
        while ((done = waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) SleepMs(2);
        if (done == 0) {
            kill(pid_, SIGKILL);
            // SIGKILL cannot be caught or held, so this wait without a limit does end, and it
            // leaves no zombie.
            waitpid(pid_, &status, 0);
            ending.timedOut = true;
            return ending;
        }
        ending.exited = WIFEXITED(status);
        if (ending.exited) ending.exitCode = WEXITSTATUS(status);
        ending.signalled = WIFSIGNALED(status);
        if (ending.signalled) ending.signal = WTERMSIG(status);
        return ending;
    }

private:
    [[noreturn]] void RunInChild(const ChildFolder& folder, const Body& body) {
        // A core file could land in the work folder, where Files would list it among the reports.
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        const int out = open(folder.Output().c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        // Descriptor 1 now leads to the file, so whatever the body prints can be checked by the
        // parent. Exit code 120 marks a failed set-up and differs from the codes the bodies use.
        if (out < 0 || dup2(out, 1) < 0 || chdir(folder.Work().c_str()) != 0) _exit(120);
        close(out);
        body(*this);
        // _exit does not flush stdio. It is used all the same because a normal exit would run the
        // exit handlers and static destructors copied from the test program.
        std::fflush(stdout);
        _exit(0);
    }

    // Stays -1 when the pipe or the fork failed, which is what Started tests. Of the two
    // descriptors below, toParent_ is set only in the child and fromChild_ only in the parent.
    pid_t pid_ = -1;
    int toParent_ = -1;
    int fromChild_ = -1;
    bool finished_ = false;
};

// For bodies that need no signal or exchange from the parent while they run.
Ending RunChild(const ChildFolder& folder, const Child::Body& body) {
    Child child(folder, body);
    EXPECT_TRUE(child.Started());
    return child.Finish();
}

// A fault the hardware raises: a write to an address nothing is mapped at.
void WriteToUnmappedAddress() {
    // volatile keeps the compiler from reasoning about the constant address and dropping the
    // write. The 16 reappears in the report as address 0x10.
    volatile uintptr_t address = 16;
    *reinterpret_cast<volatile int*>(address) = 1;
}

// The name of the first report in an empty folder; the next ones add a number that starts at _2.
const std::string kReport = "Korvex-43434.dmp";

// ---- Crash reports ----

TEST(CrashReport, EachCrashLeavesAReportUnderTheNextFreeNameAndEndsBySignal) {
    struct Case {
        int signal;
        const char* name;
        void (*crash)();
    };
    // Only the first row is a real memory fault; the others send themselves the signal.
    const Case cases[] = {
        {SIGSEGV, "SIGSEGV", WriteToUnmappedAddress},
        {SIGABRT, "SIGABRT", [] { std::abort(); }},
        {SIGBUS, "SIGBUS", [] { raise(SIGBUS); }},
        {SIGILL, "SIGILL", [] { raise(SIGILL); }},
        {SIGFPE, "SIGFPE", [] { raise(SIGFPE); }},
    };
    ChildFolder folder;  // one folder for all: each report takes the next name
    std::vector<std::string> expectedFiles;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Ending ending = RunChild(folder, [&c](Child&) {
            InstallProcessHandlers(false);
            c.crash();
            // Reached only if the crash came back, and then the check for a signal fails.
            _exit(99);
        });
        EXPECT_TRUE(ending.signalled && ending.signal == c.signal) << ending;

        // With no earlier report the plain name is expected. After one the size is 1 and the name
        // ends in _2, and the fifth crash gives _5.
        const std::string name =
            expectedFiles.empty() ? kReport : "Korvex-43434_" + std::to_string(expectedFiles.size() + 1) + ".dmp";
        expectedFiles.push_back(name);
        std::sort(expectedFiles.begin(), expectedFiles.end());
        ASSERT_EQ(folder.Files(), expectedFiles);
        const std::string report = folder.Report(name);
        // A search backwards from position 0 can match only at the very start, so this is a test
        // for the prefix.
        EXPECT_EQ(report.rfind("Korvex crash report\nBuild: 43434\n", 0), 0u) << report;
        EXPECT_NE(report.find("Signal: " + std::to_string(c.signal) + " (" + c.name + "), code "), std::string::npos)
            << report;
        EXPECT_NE(report.find("Memory map:\n"), std::string::npos);
    }
    // The hardware fault names its address.
    EXPECT_NE(folder.Report(kReport).find("address 0x0000000000000010\n"), std::string::npos) << folder.Report(kReport);
}

// The requested report uses up the one report of the process. The later fault still ends it by
// SIGSEGV but neither adds a file nor writes its signal into the existing one.
TEST(CrashReport, TwoFaultsInOneProcessLeaveOneReport) {
    ChildFolder folder;
    Child child(folder, [](Child& self) {
        InstallProcessHandlers(false);
        WriteCrashReportHere();
        self.Tell('c');  // the caller goes on after a report of its own
        WriteToUnmappedAddress();
        _exit(99);
    });
    EXPECT_TRUE(child.Heard('c'));
    const Ending ending = child.Finish();
    EXPECT_TRUE(ending.signalled && ending.signal == SIGSEGV) << ending;
    ASSERT_EQ(folder.Files(), std::vector<std::string>{kReport});
    const std::string report = folder.Report(kReport);
    EXPECT_NE(report.find("Reason: report requested\n"), std::string::npos) << report;
    EXPECT_EQ(report.find("Signal:"), std::string::npos) << report;
}

TEST(CrashReport, ThreadsFaultingTogetherLeaveOneWholeReport) {
    ChildFolder folder;
    const Ending ending = RunChild(folder, [](Child&) {
        InstallProcessHandlers(false);
        std::atomic<int> ready{0};
        const auto crash = [&ready] {
            // Each thread counts itself in and spins until all four have arrived, so that the
            // faults fall as close together as possible.
            ready.fetch_add(1);
            while (ready.load() < 4) {
            }
            // Aimed at the calling thread itself, so that four threads are in the handler rather
            // than one chosen by the kernel.
            pthread_kill(pthread_self(), SIGSEGV);
        };
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) threads.emplace_back(crash);
        // The joins are not expected to return, since the signal ends the whole process.
        for (auto& t : threads) t.join();
        _exit(99);
    });
    EXPECT_TRUE(ending.signalled && ending.signal == SIGSEGV) << ending;
    ASSERT_EQ(folder.Files(), std::vector<std::string>{kReport});
    // The memory map is written last: a report cut short by a second thread
    // ending the process would lack it.
    const std::string report = folder.Report(kReport);
    const size_t map = report.find("Memory map:\n");
    ASSERT_NE(map, std::string::npos) << report;
    EXPECT_NE(report.find("[stack]", map), std::string::npos) << report;
}

// Two requests leave one file: the second adds no numbered report. _exit keeps exit handlers out
// of the result.
TEST(CrashReport, WrittenOnRequestWithoutHandlersAndTheProcessGoesOn) {
    ChildFolder folder;
    const Ending ending = RunChild(folder, [](Child&) {
        WriteCrashReportHere();
        WriteCrashReportHere();
        _exit(5);
    });
    EXPECT_TRUE(ending.exited && ending.exitCode == 5) << ending;
    ASSERT_EQ(folder.Files(), std::vector<std::string>{kReport});
    EXPECT_NE(folder.Report(kReport).find("Call stack:\n"), std::string::npos);
}

// std::exit is needed here because _exit would pass the guard by. The guard only writes the
// report; the exit code 3 comes through unchanged.
TEST(ExitGuard, AnExitWhileArmedLeavesAReportAndAfterAllowConsoleCloseNone) {
    ChildFolder armed;
    Ending ending = RunChild(armed, [](Child&) {
        InstallProcessHandlers(false);
        std::exit(3);
    });
    EXPECT_TRUE(ending.exited && ending.exitCode == 3) << ending;
    ASSERT_EQ(armed.Files(), std::vector<std::string>{kReport});
    EXPECT_NE(armed.Report(kReport).find("Reason: report requested\n"), std::string::npos);

    ChildFolder disarmed;
    ending = RunChild(disarmed, [](Child&) {
        InstallProcessHandlers(false);
        AllowConsoleClose();
        std::exit(3);
    });
    EXPECT_TRUE(ending.exited && ending.exitCode == 3) << ending;
    EXPECT_TRUE(disarmed.Files().empty());
}

// ---- Console close events ----

struct ConsoleCase {
    // Pairs the signal sent with the number that the handler prints for it.
    int signal;
    int ctrlType;
};

// The tests compare this with the child's whole output, so a second event or any other printed
// text fails them too.
std::string HandlerLine(int ctrlType) {
    return "Console Window event handler called for CtrlType=" + std::to_string(ctrlType) + "\n";
}

TEST(ConsoleClose, CtrlCAndCtrlBreakOnlyRequestCloseAndTheProcessGoesOn) {
    for (const ConsoleCase c : {ConsoleCase{SIGINT, 0}, ConsoleCase{SIGQUIT, 1}}) {
        SCOPED_TRACE(c.signal);
        ChildFolder folder;
        Child child(folder, [](Child& self) {
            InstallProcessHandlers(false);
            if (IsConsoleCloseRequested()) _exit(90);
            // Told only after the install: a signal arriving earlier would meet the default action
            // and end the child.
            self.Tell('r');
            if (!WaitUntil(IsConsoleCloseRequested, kChildWait)) _exit(91);
            // The request may be visible before the console thread has finished with the event.
            // Waiting until it is back in its poll lets the handling end before the process exits.
            if (!WaitUntil(ConsoleThreadWaits, kChildWait)) _exit(94);
            self.Tell('q');  // still running after the event was handled
            // Disarms the exit guard, which would otherwise leave a report at the exit below.
            AllowConsoleClose();
            std::exit(7);
        });
        ASSERT_TRUE(child.Heard('r'));
        child.Send(c.signal);
        EXPECT_TRUE(child.Heard('q'));
        const Ending ending = child.Finish();
        EXPECT_TRUE(ending.exited && ending.exitCode == 7) << ending;
        EXPECT_EQ(ReadFile(folder.Output()), HandlerLine(c.ctrlType));
        EXPECT_TRUE(folder.Files().empty());
    }
}

TEST(ConsoleClose, HangUpAndTerminateAreHeldUntilAllowConsoleClose) {
    for (const ConsoleCase c : {ConsoleCase{SIGHUP, 2}, ConsoleCase{SIGTERM, 6}}) {
        SCOPED_TRACE(c.signal);
        ChildFolder folder;
        Child child(folder, [](Child& self) {
            static Ryn::ManualClock clock;  // the held event checks once a second of this clock
            // Set before the install, so that the console thread does not start on the real clock.
            Ryn::Time::SetClock(&clock);
            InstallProcessHandlers(false);
            self.Tell('r');
            if (!WaitUntil(IsConsoleCloseRequested, kChildWait)) _exit(91);
            // No statement in this body moves the manual clock, so its reaching 5000 comes from
            // the waiting handler and not from real time passing.
            if (!WaitUntil([] { return Ryn::Time::NowMs() >= 5000; }, kChildWait)) _exit(93);
            self.Tell('h');  // seconds of engine time later, still held
            AllowConsoleClose();
            AwaitTheEnd();
        });
        ASSERT_TRUE(child.Heard('r'));
        child.Send(c.signal);
        EXPECT_TRUE(child.Heard('h'));
        const Ending ending = child.Finish();
        // The held signal itself ends the child once closing is allowed; an exit code would mean
        // that the child left by another way.
        EXPECT_TRUE(ending.signalled && ending.signal == c.signal) << ending;
        EXPECT_EQ(ReadFile(folder.Output()), HandlerLine(c.ctrlType));
        EXPECT_TRUE(folder.Files().empty());
    }
}

// SIGINT and SIGQUIT, which otherwise only request a close, end the process here as well. The last
// row allows closing through the install argument instead of the later call. The handler's line is
// printed in each case.
TEST(ConsoleClose, AfterAllowConsoleCloseASignalEndsTheProcessWithoutAReport) {
    struct Case {
        ConsoleCase console;
        bool allowAtInstall;
    };
    const Case cases[] = {
        {{SIGINT, 0}, false}, {{SIGQUIT, 1}, false}, {{SIGHUP, 2}, false}, {{SIGTERM, 6}, false}, {{SIGINT, 0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.console.signal);
        ChildFolder folder;
        const bool allowAtInstall = c.allowAtInstall;
        Child child(folder, [allowAtInstall](Child& self) {
            InstallProcessHandlers(allowAtInstall);
            if (!allowAtInstall) AllowConsoleClose();
            // Told after closing has been allowed, since a signal sent before that would test the
            // held state instead.
            self.Tell('r');
            AwaitTheEnd();
        });
        ASSERT_TRUE(child.Heard('r'));
        child.Send(c.console.signal);
        const Ending ending = child.Finish();
        EXPECT_TRUE(ending.signalled && ending.signal == c.console.signal) << ending;
        EXPECT_EQ(ReadFile(folder.Output()), HandlerLine(c.console.ctrlType));
        EXPECT_TRUE(folder.Files().empty());
    }
}

TEST(ConsoleClose, ASignalMeetingAThreadStartedBeforeInstallIsStillHandled) {
    ChildFolder folder;
    const Ending ending = RunChild(folder, [](Child&) {
        std::atomic<bool> stop{false};
        // A thread takes its signal mask from its creator when it starts, so a change of mask made
        // during the install cannot reach this one.
        std::thread early([&stop] {
            while (!stop.load()) SleepMs(1);
        });
        InstallProcessHandlers(false);
        // Aimed at the early thread, which a signal to the whole process might miss.
        pthread_kill(early.native_handle(), SIGINT);
        if (!WaitUntil(IsConsoleCloseRequested, kChildWait)) _exit(91);
        // The thread is released only after the request was seen, so it is still alive when the
        // signal reaches it.
        stop.store(true);
        early.join();
        AllowConsoleClose();
        std::exit(7);
    });
    EXPECT_TRUE(ending.exited && ending.exitCode == 7) << ending;
    EXPECT_EQ(ReadFile(folder.Output()), HandlerLine(0));
}

}  // namespace
