/*
 * Builds a throwaway installation from the build's binaries and data, and runs programs in it as
 * separate processes. Both ways of starting a program go through Spawn, which differs only in
 * where the output goes: a log file, or pipes that RunProgram drains until they close or time runs
 * out. The tree keeps no list of daemons; it finds them by comparing each process's executable
 * path in /proc with its own copy, which is why the root path must be canonical and daemons must
 * end before the tree is removed.
 */
#include "support/InstallTree.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>
#include "support/TestPaths.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// Spawns words[0] with the words, its input the null device and what `more`
// adds to its file actions; the pid, or -1.
pid_t Spawn(std::vector<std::string> words, const std::function<void(posix_spawn_file_actions_t&)>& more) {
    // argv points into the strings of `words`, which is taken by value so that they are writable
    // and stay put until the spawn. The null pointer ends the list.
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    more(actions);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so words[0] has to be a path to the program.
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

}  // namespace

int StartProgramLogging(const std::vector<std::string>& words, const std::string& logPath) {
    return Spawn(words, [&](posix_spawn_file_actions_t& actions) {
        // The child performs these in order: descriptor 1 must be the log before 2 is made a copy
        // of it. O_APPEND keeps what earlier runs wrote to the same file.
        posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    });
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& folder,
                     int timeoutSeconds) {
    RunResult result;
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) throw std::runtime_error("pipe");

    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    const pid_t pid = Spawn(words, [&](posix_spawn_file_actions_t& actions) {
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
        posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
        posix_spawn_file_actions_addclose(&actions, outPipe[0]);
        posix_spawn_file_actions_addclose(&actions, errPipe[0]);
        // The child changes folder itself: the test's own working folder is
        // shared by its threads.
        if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    });
    // The parent must give up its write ends: while one is open anywhere, the reads below never
    // see end of file.
    close(outPipe[1]);
    close(errPipe[1]);
    if (pid < 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        throw std::runtime_error("posix_spawn " + program);
    }

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    // Both pipes are polled together, so a program that fills one is not stuck while the other is
    // being waited on. The loop ends when both streams close, not when the program exits; a
    // process that inherited them keeps it going until the deadline. Output read before a kill
    // stays in the result.
    while (open > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        if (poll(fds, 2, static_cast<int>(left.count())) < 0) break;
        for (pollfd& p : fds) {
            if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            ssize_t n = read(p.fd, buffer, sizeof buffer);
            if (n <= 0) {
                close(p.fd);
                // poll skips a negative descriptor and clears its revents, so a closed stream is
                // left alone while the other goes on.
                p.fd = -1;
                --open;
                continue;
            }
            (p.fd == fds[0].fd ? result.out : result.err).append(buffer, static_cast<size_t>(n));
        }
    }
    for (pollfd& p : fds)
        if (p.fd >= 0) close(p.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    // An exit code of 3 is reported as 3; a program ended by a signal, such as the kill at the
    // deadline, gives -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

void CopyProgramModules(const std::string& bin) {
    // The modules are taken from the folder of the built korvexutil. One that is absent there
    // makes copy_file throw.
    const fs::path built = fs::path(testpaths::kKorvexutil).parent_path();
    for (const char* module : {"libkorvexnativeinterface.so", "libkorvextexturetools.so", "libkorvexfonts.so"})
        fs::copy_file(built / module, bin + "/" + module, fs::copy_options::overwrite_existing);
}

InstallTree::InstallTree() {
    std::string pattern = (fs::temp_directory_path() / "korvex-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    // /proc shows executables by their resolved path. Were the temporary folder reached through a
    // link, an unresolved root would never match and RunningDaemons would find nothing.
    root_ = fs::canonical(pattern).string();
    fs::create_directories(Bin());
    // A real copy, not a link: a link would resolve to the build's binary, and this tree's
    // processes could not be told from another's.
    fs::copy_file(testpaths::kKorvexutil, Korvexutil());
    fs::copy_file(testpaths::kQeldaemon, Qeldaemon());
    // The native-interface library and the program's modules beside the
    // program (found through its RUNPATH $ORIGIN), and the header plug-ins
    // compile against.
    CopyProgramModules(Bin());
    fs::create_directories(root_ + "/include");
    fs::copy_file(fs::path(testpaths::kSourceDir) / "src/kni/korvexnativeinterface.h",
                  root_ + "/include/korvexnativeinterface.h");
    // The data the installation ships: the checker's definitions beside the
    // programs, the interface texts in the tree's data folder.
    const fs::path data = fs::path(testpaths::kSourceDir) / "data";
    fs::copy(data / "TETData", Bin() + "/TETData", fs::copy_options::recursive);
    fs::create_directories(root_ + "/data");
    fs::copy_file(data / "interfacetext.txt", root_ + "/data/interfacetext.txt");
    // The script sources and their libraries, compiled once by the build.
    fs::copy(data / "scripts", root_ + "/scripts", fs::copy_options::recursive);
    fs::copy(testpaths::kScriptLibraries, root_ + "/libraries", fs::copy_options::recursive);
}

namespace {

// The running processes of the program whose command line holds the word
// (any when empty).
std::vector<int> RunningProcesses(const std::string& program, const std::string& word) {
    std::vector<int> found;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code gone;
        // A process that has gone, or whose link may not be read, gives an empty path and is
        // skipped. So does one that has exited but is not yet reaped, which therefore counts as
        // ended.
        if (fs::read_symlink(entry.path() / "exe", gone).string() != program) continue;
        if (!word.empty()) {
            std::ifstream in(entry.path() / "cmdline", std::ios::binary);
            const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // cmdline holds the arguments separated by zero bytes; the word is matched anywhere in
            // it, even inside a longer argument.
            if (line.find(word) == std::string::npos) continue;
        }
        found.push_back(std::stoi(name));
    }
    return found;
}

}  // namespace

std::vector<int> InstallTree::RunningDaemons() const { return RunningProcesses(Qeldaemon(), ""); }

std::vector<int> InstallTree::RunningCommandHosts() const { return RunningProcesses(Korvexutil(), "qelcommandhost"); }

bool InstallTree::CloseDaemon() const {
    const RunResult r = Run({"closeqeldaemon"});
    // The wait comes first in the expression so that it happens even when the command failed.
    return AwaitNoDaemon() && r.status == 0;
}

bool InstallTree::AwaitNoDaemon() const {
    // 1000 rounds of 10 ms make the 10 s, with the time of the scans on top.
    for (int i = 0; i < 1000 && !RunningDaemons().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return RunningDaemons().empty();
}

InstallTree::~InstallTree() {
    // A daemon a test left behind is ended in order, as a user would end
    // it; one that does not go must still not outlive its tree.
    if (!RunningDaemons().empty()) CloseDaemon();
    for (int pid : RunningDaemons()) kill(pid, SIGKILL);
    std::error_code ec;
    fs::remove_all(root_, ec);
}

RunResult InstallTree::Run(const std::vector<std::string>& args, const std::string& folder) const {
    return RunProgram(Korvexutil(), args, folder.empty() ? root_ : folder);
}

void InstallTree::WriteFile(const std::string& relativePath, const std::string& content) const {
    // The path must be relative: joining an absolute one would discard the root. Content already
    // in the file is replaced.
    fs::path path = fs::path(root_) / relativePath;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}
