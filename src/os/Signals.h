// Signals in place of the system's exception filter and console-control
// handler: the fatal signals that end the process with a crash report, the
// four console signals that ask it to close, and what a crash report may read
// about the faulting thread. Everything marked async-signal-safe may run
// inside a fatal-signal handler.
#pragma once
#include <cstdint>

namespace os {

// ---- Fatal signals: SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT ----

struct FaultInfo {
    int signal = 0;
    int code = 0;              // si_code
    bool hasAddress = false;   // a fault the kernel raised at an address
    uintptr_t address = 0;
    const void* context = nullptr;  // the interrupted machine state
};

// Runs inside the signal handler, with every signal blocked: async-signal-safe
// calls only.
using FaultHandler = void (*)(const FaultInfo& fault);

// Installs the handler for the fatal signals, running on an alternate stack
// of the calling thread (so that a stack overflow of that thread can still be
// reported; other threads run it on their own stacks). Once the handler has
// returned, the signal's default action is restored and the signal raised
// again, so the process ends by it. False when a signal could not be taken.
bool InstallFaultHandler(FaultHandler handler);

// Async-signal-safe: "SIGSEGV" and the like, "signal" for others.
const char* SignalName(int signal);

struct RegisterValue {
    const char* name;
    uint64_t value;
};

// Async-signal-safe: the general registers of an interrupted machine state;
// the number stored (0 on machines we do not describe).
int GetFaultRegisters(const void* context, RegisterValue* out, int capacity);

// Async-signal-safe: the kernel's id of the calling thread.
int CurrentThreadId();

// Async-signal-safe: waits about that long.
void PauseMs(int ms);

// Async-signal-safe: the process's memory map, one mapping a line.
bool WriteMemoryMap(int fd);

// Not for a signal handler: the calling thread's return addresses, one a
// line, with symbol names where the loader knows them.
void WriteCallStack(int fd);

// ---- Console signals ----

enum class ConsoleSignal { Interrupt, Quit, HangUp, Terminate };  // SIGINT, SIGQUIT, SIGHUP, SIGTERM

// Takes the four console signals away from their default actions and queues
// each arrival for WaitConsoleSignal. They are blocked in the calling thread,
// and so in every thread it starts afterwards; threads started before catch
// them with a handler that only queues them. Call early, before other threads
// start, so that no thread sees its system calls interrupted. Once only;
// later calls return the first one's result.
bool CatchConsoleSignals();

// Blocks until a console signal arrives; false when the queue failed. Call
// from one thread, started after CatchConsoleSignals.
bool WaitConsoleSignal(ConsoleSignal* out);

// Ends the process as the signal's default action does, after flushing
// standard output and error; no exit handlers run.
[[noreturn]] void EndProcessBySignal(ConsoleSignal signal);

}  // namespace os
