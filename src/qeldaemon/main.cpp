// qeldaemon: the asset-database daemon of one installation. The client starts
// it with no arguments from the install's "bin" folder; "--foreground" writes
// its log to standard output, "--log FILE" appends it to a file.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "core/Diagnostics.h"
#include "os/Descriptors.h"
#include "os/Process.h"
#include "os/Signals.h"
#include "qeldaemon/Daemon.h"
#include "ryn/Log.h"
#include "ryn/Options.h"

namespace {

constexpr int kExitFailure = 1;

struct Flags {
    bool foreground = false;
    std::string logPath;
};

bool ParseFlags(int argc, char** argv, Flags* flags) {
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        if (!*word) continue;  // an empty argument text
        if (std::strcmp(word, "--foreground") == 0) {
            flags->foreground = true;
        } else if (std::strcmp(word, "--log") == 0 && i + 1 < argc && *argv[i + 1]) {
            flags->logPath = argv[++i];
        } else {
            return false;
        }
    }
    return true;
}

// The engine log goes to standard output; "--log" puts a file there, so
// that any path works, blanks and all.
bool OpenLog(const Flags& flags) {
    if (!flags.logPath.empty()) {
        if (!std::freopen(flags.logPath.c_str(), "ab", stdout)) return false;
    } else if (!flags.foreground) {
        return true;
    }
    Ryn::Log::Init(Ryn::Options("-LogStdOut"));
    return true;
}

// The client finds the install the same way: the parent of the program's folder.
bool FindInstallFolder(std::string* install) {
    std::string programPath;
    if (!os::GetProgramPath(&programPath)) return false;
    const std::filesystem::path programFolder = std::filesystem::path(programPath).lexically_normal().parent_path();
    *install = programFolder.parent_path().string();
    return !install->empty();
}

}  // namespace

int main(int argc, char** argv) {
    Flags flags;
    if (!ParseFlags(argc, argv, &flags)) {
        std::fprintf(stderr, "usage: qeldaemon [--foreground] [--log FILE]\n");
        return kExitFailure;
    }
    // Before any thread starts, so that only the waiting thread sees them.
    if (!os::CatchConsoleSignals()) {
        std::fprintf(stderr, "qeldaemon: cannot take the console signals\n");
        return kExitFailure;
    }
    if (!OpenLog(flags)) {
        std::fprintf(stderr, "qeldaemon: cannot open the log file %s\n", flags.logPath.c_str());
        return kExitFailure;
    }
    // Connections are bounded by the server, not by a session's low default.
    if (os::RaiseDescriptorLimit() == 0) LogPrintf("qeldaemon> cannot read the limit on open descriptors");
    std::string install;
    if (!FindInstallFolder(&install)) {
        std::fprintf(stderr, "qeldaemon: cannot find the program's folder\n");
        return kExitFailure;
    }

    // Never destroyed: the signal thread may still call it while the process ends.
    static Daemon* const daemon = new Daemon;
    switch (daemon->Start(install)) {
        case Daemon::StartResult::Running: break;
        case Daemon::StartResult::AnotherOwner: return 0;
        case Daemon::StartResult::Failed: return kExitFailure;
    }
    // Every console signal asks for the same orderly stop as ShutdownDaemon.
    std::thread([] {
        os::ConsoleSignal signal;
        while (os::WaitConsoleSignal(&signal)) daemon->RequestStop();
    }).detach();
    daemon->Run();
    std::fflush(nullptr);
    return 0;
}
