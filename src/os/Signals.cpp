// POSIX signal handling for crash reports and console close events.
#include "os/Signals.h"

#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <mutex>
#include <new>

#include "os/Console.h"

namespace os {

namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kConsoleSignals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};
constexpr size_t kAltStackSize = 64 * 1024;

std::atomic<FaultHandler> g_faultHandler{nullptr};
// Kept for the life of the process: the stack may be used until it ends.
std::atomic<char*> g_altStack{nullptr};

void RestoreDefaultAction(int signal) {
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

void OnFault(int signal, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    FaultInfo fault;
    fault.signal = signal;
    fault.context = context;
    if (info) {
        fault.code = info->si_code;
        // si_addr means something only for faults the kernel raised.
        fault.hasAddress = info->si_code > 0 && signal != SIGABRT;
        if (fault.hasAddress) fault.address = reinterpret_cast<uintptr_t>(info->si_addr);
    }
    if (FaultHandler handler = g_faultHandler.load(std::memory_order_acquire)) handler(fault);
    // The raised signal stays pending until the handler returns; a fault the
    // hardware raised would also come again at the same instruction.
    RestoreDefaultAction(signal);
    raise(signal);
    errno = savedErrno;
}

// The handler must still run when the thread's own stack is what overflowed.
bool EnsureAltStack() {
    stack_t current;
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) && current.ss_size >= kAltStackSize)
        return true;
    const size_t size = std::max<size_t>(kAltStackSize, SIGSTKSZ);
    char* memory = new (std::nothrow) char[size];
    if (!memory) return false;
    g_altStack.store(memory, std::memory_order_release);
    stack_t stack = {};
    stack.ss_sp = memory;
    stack.ss_size = size;
    return sigaltstack(&stack, nullptr) == 0;
}

sigset_t ConsoleSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kConsoleSignals) sigaddset(&set, signal);
    return set;
}

// The queue between the handler and the waiting thread: one byte a signal.
std::atomic<int> g_consoleQueueRead{-1};
std::atomic<int> g_consoleQueueWrite{-1};

void OnConsoleSignal(int signal) {
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    const int fd = g_consoleQueueWrite.load(std::memory_order_acquire);
    if (fd >= 0) (void)!write(fd, &byte, 1);  // a full queue already holds enough to act on
    errno = savedErrno;
}

bool CatchConsoleSignalsOnce() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    if (fcntl(fds[1], F_SETFL, O_NONBLOCK) != 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    g_consoleQueueRead.store(fds[0], std::memory_order_release);
    g_consoleQueueWrite.store(fds[1], std::memory_order_release);

    const sigset_t set = ConsoleSignalSet();
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return false;
    struct sigaction action = {};
    action.sa_handler = OnConsoleSignal;
    action.sa_mask = set;
    action.sa_flags = SA_RESTART;
    bool ok = true;
    for (int signal : kConsoleSignals) ok = sigaction(signal, &action, nullptr) == 0 && ok;
    return ok;
}

int ToPosixSignal(ConsoleSignal signal) {
    switch (signal) {
        case ConsoleSignal::Interrupt: return SIGINT;
        case ConsoleSignal::Quit: return SIGQUIT;
        case ConsoleSignal::HangUp: return SIGHUP;
        case ConsoleSignal::Terminate: return SIGTERM;
    }
    return SIGTERM;
}

bool FromPosixSignal(int signal, ConsoleSignal* out) {
    switch (signal) {
        case SIGINT: *out = ConsoleSignal::Interrupt; return true;
        case SIGQUIT: *out = ConsoleSignal::Quit; return true;
        case SIGHUP: *out = ConsoleSignal::HangUp; return true;
        case SIGTERM: *out = ConsoleSignal::Terminate; return true;
        default: return false;
    }
}

}  // namespace

bool InstallFaultHandler(FaultHandler handler) {
    g_faultHandler.store(handler, std::memory_order_release);
    const bool altStack = EnsureAltStack();
    struct sigaction action = {};
    action.sa_sigaction = OnFault;
    // Everything blocked while it runs: a second fault inside the handler
    // then ends the process at once instead of nesting.
    sigfillset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | (altStack ? SA_ONSTACK : 0);
    bool ok = true;
    for (int signal : kFaultSignals) ok = sigaction(signal, &action, nullptr) == 0 && ok;
    return ok;
}

const char* SignalName(int signal) {
    switch (signal) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGILL: return "SIGILL";
        case SIGFPE: return "SIGFPE";
        case SIGABRT: return "SIGABRT";
        case SIGINT: return "SIGINT";
        case SIGQUIT: return "SIGQUIT";
        case SIGHUP: return "SIGHUP";
        case SIGTERM: return "SIGTERM";
        default: return "signal";
    }
}

int GetFaultRegisters(const void* context, RegisterValue* out, int capacity) {
    if (!context) return 0;
    int count = 0;
    const auto add = [&](const char* name, uint64_t value) {
        if (count < capacity) out[count++] = RegisterValue{name, value};
    };
    const auto& machine = static_cast<const ucontext_t*>(context)->uc_mcontext;
#if defined(__x86_64__)
    static constexpr struct {
        const char* name;
        int index;
    } kRegisters[] = {{"rip", REG_RIP}, {"rsp", REG_RSP}, {"rbp", REG_RBP}, {"rax", REG_RAX}, {"rbx", REG_RBX},
                      {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rsi", REG_RSI}, {"rdi", REG_RDI}, {"r8", REG_R8},
                      {"r9", REG_R9},   {"r10", REG_R10}, {"r11", REG_R11}, {"r12", REG_R12}, {"r13", REG_R13},
                      {"r14", REG_R14}, {"r15", REG_R15}, {"eflags", REG_EFL}};
    for (const auto& r : kRegisters) add(r.name, static_cast<uint64_t>(machine.gregs[r.index]));
#elif defined(__aarch64__)
    static constexpr const char* kNames[31] = {"x0",  "x1",  "x2",  "x3",  "x4",  "x5",  "x6",  "x7",
                                               "x8",  "x9",  "x10", "x11", "x12", "x13", "x14", "x15",
                                               "x16", "x17", "x18", "x19", "x20", "x21", "x22", "x23",
                                               "x24", "x25", "x26", "x27", "x28", "x29", "x30"};
    add("pc", machine.pc);
    add("sp", machine.sp);
    for (int i = 0; i < 31; ++i) add(kNames[i], machine.regs[i]);
#else
    (void)machine;
    (void)add;
#endif
    return count;
}

int CurrentThreadId() { return static_cast<int>(syscall(SYS_gettid)); }

void PauseMs(int ms) {
    timespec wait{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&wait, &wait) == -1 && errno == EINTR) {
    }
}

bool WriteMemoryMap(int fd) { return CopyFileTo("/proc/self/maps", fd); }

void WriteCallStack(int fd) {
    void* frames[64];
    const int count = backtrace(frames, 64);
    backtrace_symbols_fd(frames, count, fd);
}

bool CatchConsoleSignals() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = CatchConsoleSignalsOnce(); });
    return ok;
}

bool WaitConsoleSignal(ConsoleSignal* out) {
    const int fd = g_consoleQueueRead.load(std::memory_order_acquire);
    if (fd < 0) return false;
    // Open to the signals only while waiting: pending ones land here when no
    // other thread takes them, and the work after a signal is not interrupted.
    // The wait is a poll, which a signal always ends, not a read, which
    // SA_RESTART would resume.
    const sigset_t set = ConsoleSignalSet();
    for (;;) {
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        pollfd ready{fd, POLLIN, 0};
        const int polled = poll(&ready, 1, -1);
        const int pollErrno = errno;
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        if (polled < 0 && pollErrno == EINTR) continue;
        if (polled != 1) return false;
        unsigned char byte = 0;
        const ssize_t n = read(fd, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n != 1) return false;
        if (FromPosixSignal(byte, out)) return true;
    }
}

void EndProcessBySignal(ConsoleSignal signal) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    const int posixSignal = ToPosixSignal(signal);
    RestoreDefaultAction(posixSignal);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, posixSignal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(posixSignal);
    _exit(128 + posixSignal);  // not reached: the default action of all four ends the process
}

}  // namespace os
