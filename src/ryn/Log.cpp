/*
 * Keeps one process-wide record of the log destination and the named clients, guarded by one
 * mutex. Init picks the destination, each line is written to it under the lock, and Shutdown
 * closes it if Init opened it. Lines written while there is no destination are dropped, so clients
 * may be used before Init and after Shutdown.
 */
#include "ryn/Log.h"

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include "os/FileOpen.h"
#include "ryn/Options.h"
#include "ryn/String.h"

namespace Ryn {

namespace {

struct LogState {
    std::mutex lock;
    std::FILE* out = nullptr;
    // True only for a file Init opened, so stdout is never closed here.
    bool ownsOut = false;
    std::map<std::string, std::unique_ptr<LogClient>> clients;
};

LogState& State() {
    static LogState* state = new LogState;  // used from static initialisers and at exit
    return *state;
}

}  // namespace

void LogClient::OutputStringV(const char* format, va_list args) {
    LogState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.out) return;
    AnsiString line;
    line.Add(format, args);
    // Text, newline and flush happen under one lock, so lines from different threads do not mix.
    std::fwrite(line.c_str(), 1, line.Size(), s.out);
    std::fputc('\n', s.out);
    std::fflush(s.out);
}

void LogClient::OutputString(const char* format, ...) {
    va_list args;
    va_start(args, format);
    OutputStringV(format, args);
    va_end(args);
}

void Log::Init(const Options& options) {
    LogState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.ownsOut && s.out) std::fclose(s.out);
    s.out = nullptr;
    s.ownsOut = false;
    // Standard output wins when both options are given.
    if (options.Has("-LogStdOut")) {
        s.out = stdout;
        return;
    }
    std::string path = options.Get("-LogFile");
    if (!path.empty()) {
        s.out = os::OpenForWriting(path.c_str(), os::WriteOpen::kAppend, false);
        s.ownsOut = s.out != nullptr;
    }
}

void Log::Shutdown() {
    LogState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.ownsOut && s.out) std::fclose(s.out);
    s.out = nullptr;
    s.ownsOut = false;
}

LogClient* Log::GetClient(const char* name) {
    LogState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    auto& slot = s.clients[name ? name : ""];
    if (!slot) slot = std::make_unique<LogClient>(name ? name : "");
    return slot.get();
}

}  // namespace Ryn
