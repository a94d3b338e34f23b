// Process-wide handlers of command-host mode: a crash report when the process
// meets a fatal signal or exits unexpectedly, and console close events
// (SIGINT, SIGQUIT, SIGHUP, SIGTERM) held until the mode allows them.
//
// The crash report is a plain-text file "Korvex-43434.dmp" in the working
// folder ("Korvex-43434_2.dmp", "_3", ... when taken), one per process.
#pragma once

// Sets allow close, arms the exit guard and, on the first call, installs the
// fatal-signal handler, the exit guard (atexit) and the console signal thread.
// Call it early, from the main thread: the console signals are blocked in the
// calling thread and in every thread started after it. Threads started
// before still pass the signals on, but a signal arriving there may
// interrupt one of their system calls.
//
// A console signal prints "Console Window event handler called for
// CtrlType=%d" (SIGINT 0, SIGQUIT 1, SIGHUP 2, SIGTERM 6). While close is
// allowed it ends the process as the signal's default action does, without
// an exit-guard report. Otherwise it sets close requested; SIGHUP and SIGTERM
// are then held (checked every 1000 ms of the engine clock) until
// AllowConsoleClose, and end the process after it.
void InstallProcessHandlers(bool allowClose);

// Disarms the exit guard and lets console signals end the process.
void AllowConsoleClose();

// Whether a console signal arrived while close was not allowed.
bool IsConsoleCloseRequested();

// Nothing to do here: a terminal has no close item to take away.
void DisableConsoleCloseButton();

// Writes the crash report of the current thread (the first report of the
// process only) and returns.
void WriteCrashReportHere();
