// Crash reports, the exit guard and console close handling.
//
// The report is written from a fatal-signal handler: everything it needs is
// formed beforehand, and the writing itself uses only async-signal-safe
// calls and lock-free atomics.
#include "core/ProcessHandlers.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "core/BuildInfo.h"
#include "core/ConsoleOutput.h"
#include "os/Console.h"
#include "os/Process.h"
#include "os/Signals.h"
#include "ryn/Thread.h"
#include "ryn/Time.h"

namespace {

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the flags are read inside signal handlers");

std::atomic<bool> g_allowClose{false};
std::atomic<bool> g_exitGuardArmed{false};
std::atomic<bool> g_closeRequested{false};
std::atomic<bool> g_crashReportWritten{false};  // set by the first report, never cleared
std::atomic<bool> g_crashReportFinished{false};
std::atomic<int> g_crashReportThread{0};

constexpr int kCloseWaitStepMs = 1000;
// How long a second faulting thread lets the first finish its report.
constexpr int kReportWaitMs = 5000;

// What the report needs that a signal handler may not form itself.
struct ReportSetting {
    char basePath[kMaxLogFilePath + 1];
    char programPath[4096];
};
ReportSetting g_reportSetting;
std::atomic<bool> g_reportReady{false};

void CopyText(const std::string& text, char* out, size_t capacity) {
    const size_t length = text.size() < capacity ? text.size() : capacity - 1;
    std::memcpy(out, text.data(), length);
    out[length] = '\0';
}

void PrepareCrashReport() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::string base;
        const std::string name = "Korvex-" + std::to_string(kBuildNumber) + ".dmp";
        if (!MakeLogFileBase(nullptr, name.c_str(), &base)) return;
        CopyText(base, g_reportSetting.basePath, sizeof g_reportSetting.basePath);
        std::string program;
        if (os::GetProgramPath(&program)) CopyText(program, g_reportSetting.programPath, sizeof g_reportSetting.programPath);
        g_reportReady.store(true, std::memory_order_release);
    });
}

// Report text through a small buffer: no allocation, no stdio.
class ReportText {
public:
    explicit ReportText(int fd) : fd_(fd) {}
    ~ReportText() { Flush(); }
    ReportText(const ReportText&) = delete;
    ReportText& operator=(const ReportText&) = delete;

    ReportText& Add(const char* text) {
        while (*text) Put(*text++);
        return *this;
    }
    ReportText& Decimal(long long value) {
        unsigned long long magnitude = value < 0 ? 0ull - static_cast<unsigned long long>(value) : value;
        if (value < 0) Put('-');
        char digits[20];
        int count = 0;
        do {
            digits[count++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude > 0);
        while (count > 0) Put(digits[--count]);
        return *this;
    }
    ReportText& Hex(uint64_t value) {
        Add("0x");
        for (int shift = 60; shift >= 0; shift -= 4) Put("0123456789abcdef"[(value >> shift) & 0xF]);
        return *this;
    }
    void Flush() {
        os::WriteAll(fd_, buffer_, length_);
        length_ = 0;
    }

private:
    void Put(char c) {
        if (length_ == sizeof buffer_) Flush();
        buffer_[length_++] = c;
    }

    int fd_;
    char buffer_[512];
    size_t length_ = 0;
};

// The first free name of MakeLogFilePath's rule, taken with an exclusive
// create so that two processes crashing in one folder keep both reports.
int CreateReportFile() {
    if (!g_reportReady.load(std::memory_order_acquire)) return -1;
    char path[kMaxLogFilePath + 1];
    for (int number = 1; number < INT_MAX; ++number) {
        if (!FormatLogFileCandidate(g_reportSetting.basePath, number, path, sizeof path)) return -1;
        bool exists = false;
        const int fd = os::CreateNewFile(path, &exists);
        if (fd >= 0 || !exists) return fd;
    }
    return -1;
}

void WriteReportHeader(ReportText& text, const os::FaultInfo* fault) {
    text.Add("Korvex crash report\n");
    text.Add("Build: ").Decimal(kBuildNumber).Add("\n");
    if (g_reportSetting.programPath[0]) text.Add("Program: ").Add(g_reportSetting.programPath).Add("\n");
    text.Add("Process: ").Decimal(os::GetProcessId()).Add("\n");
    text.Add("Thread: ").Decimal(os::CurrentThreadId()).Add("\n");
    if (!fault) {
        text.Add("Reason: report requested\n");
        return;
    }
    text.Add("Signal: ").Decimal(fault->signal).Add(" (").Add(os::SignalName(fault->signal)).Add("), code ");
    text.Decimal(fault->code);
    if (fault->hasAddress) text.Add(", address ").Hex(fault->address);
    text.Add("\n");
}

void WriteRegisters(ReportText& text, const void* context) {
    os::RegisterValue registers[40];
    const int count = os::GetFaultRegisters(context, registers, 40);
    if (count == 0) return;
    text.Add("Registers:\n");
    for (int i = 0; i < count; ++i) text.Add("  ").Add(registers[i].name).Add(" ").Hex(registers[i].value).Add("\n");
}

void WriteReport(int fd, const os::FaultInfo* fault) {
    {
        ReportText text(fd);
        WriteReportHeader(text, fault);
        if (fault) WriteRegisters(text, fault->context);
        // Outside a signal handler the stack can be walked safely.
        if (!fault) text.Add("Call stack:\n");
    }
    if (!fault) os::WriteCallStack(fd);
    {
        ReportText text(fd);
        text.Add("Memory map:\n");
    }
    os::WriteMemoryMap(fd);
}

// The process must not end while another thread still writes the report.
void AwaitReportInProgress() {
    if (g_crashReportThread.load(std::memory_order_acquire) == os::CurrentThreadId()) return;
    for (int waited = 0; waited < kReportWaitMs && !g_crashReportFinished.load(std::memory_order_acquire); waited += 10)
        os::PauseMs(10);
}

void WriteCrashReport(const os::FaultInfo* fault) {
    if (g_crashReportWritten.exchange(true, std::memory_order_acq_rel)) {
        AwaitReportInProgress();
        return;
    }
    g_crashReportThread.store(os::CurrentThreadId(), std::memory_order_release);
    const int fd = CreateReportFile();
    if (fd >= 0) {
        WriteReport(fd, fault);
        os::CloseFile(fd);
    }
    g_crashReportFinished.store(true, std::memory_order_release);
}

// Runs inside the fatal-signal handler; the process ends by the signal after it.
void CrashFilter(const os::FaultInfo& fault) { WriteCrashReport(&fault); }

void ExitGuard() {
    if (g_exitGuardArmed.load(std::memory_order_acquire)) WriteCrashReportHere();
}

int ConsoleControlType(os::ConsoleSignal signal) {
    switch (signal) {
        case os::ConsoleSignal::Interrupt: return 0;  // Ctrl+C
        case os::ConsoleSignal::Quit: return 1;       // Ctrl+Break
        case os::ConsoleSignal::HangUp: return 2;     // console closed
        case os::ConsoleSignal::Terminate: return 6;  // shutdown
    }
    return 6;
}

void ConsoleControlHandler(os::ConsoleSignal signal) {
    const int type = ConsoleControlType(signal);
    ConsolePrintfW(L"Console Window event handler called for CtrlType=%d", type);
    if (g_allowClose.load(std::memory_order_acquire)) {
        g_exitGuardArmed.store(false, std::memory_order_release);
        os::EndProcessBySignal(signal);
    }
    g_closeRequested.store(true, std::memory_order_release);
    if (type <= 1) return;  // Ctrl+C and Ctrl+Break only ask
    while (!g_allowClose.load(std::memory_order_acquire)) Ryn::Time::Delay(kCloseWaitStepMs);
    g_exitGuardArmed.store(false, std::memory_order_release);
    os::EndProcessBySignal(signal);
}

void StartConsoleControl() {
    if (!os::CatchConsoleSignals()) return;
    // Lives as long as the process; the signals stay caught until it ends.
    static Ryn::Thread* thread = new Ryn::Thread([] {
        os::ConsoleSignal signal;
        while (os::WaitConsoleSignal(&signal)) ConsoleControlHandler(signal);
    });
    (void)thread;
}

}  // namespace

void InstallProcessHandlers(bool allowClose) {
    g_allowClose.store(allowClose, std::memory_order_release);
    g_exitGuardArmed.store(true, std::memory_order_release);
    static std::once_flag installed;
    std::call_once(installed, [] {
        PrepareCrashReport();
        os::InstallFaultHandler(CrashFilter);
        std::atexit(ExitGuard);
        // The C library here has no invalid-parameter hook to take over.
        StartConsoleControl();
    });
}

void AllowConsoleClose() {
    g_exitGuardArmed.store(false, std::memory_order_release);
    g_allowClose.store(true, std::memory_order_release);
}

bool IsConsoleCloseRequested() { return g_closeRequested.load(std::memory_order_acquire); }

void DisableConsoleCloseButton() {}

void WriteCrashReportHere() {
    PrepareCrashReport();
    WriteCrashReport(nullptr);
}
