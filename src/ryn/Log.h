// Engine log: named clients write lines to the destination chosen at Init
// ("-LogFile=PATH" or "-LogStdOut"); before Init lines go nowhere.
#pragma once
#include <atomic>
#include <cstdarg>
#include <string>

namespace Ryn {

class Options;

class LogClient {
public:
    explicit LogClient(std::string name) : name_(std::move(name)) {}
    void SetLevel(int level) { level_.store(level, std::memory_order_relaxed); }
    int GetLevel() const { return level_.load(std::memory_order_relaxed); }
    const std::string& GetName() const { return name_; }
    void OutputString(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void OutputStringV(const char* format, va_list args);

private:
    std::string name_;
    std::atomic<int> level_{0};
};

struct Log {
    static void Init(const Options& options);
    static void Shutdown();
    // One client per name, kept for the whole process.
    static LogClient* GetClient(const char* name);
};

}  // namespace Ryn
