// Descriptor-level output for the console writer and the crash report: the
// FIFO a parent process may create for our console lines, writes that never
// raise SIGPIPE, and the few file calls a crash report may make. Everything
// marked async-signal-safe may run inside a fatal-signal handler.
#pragma once
#include <cstddef>
#include <string>

namespace os {

// The FIFO through which a parent takes a child's console lines:
// "/tmp/korvex-<pid>cout". The parent creates it and opens its read end
// before it starts the child.
std::string ConsolePipePath(int processId);

// Opens the FIFO for writing when it exists, is a FIFO owned by this user
// and has a reader; -1 otherwise. Never blocks.
int OpenConsolePipe(const std::string& path);

// Writes every byte to the FIFO. A reader that went away gives false; the
// process is not ended by SIGPIPE.
bool WriteToPipe(int fd, const void* data, size_t size);

// Async-signal-safe: every byte written (interrupted writes continue).
bool WriteAll(int fd, const void* data, size_t size);

// Async-signal-safe.
void CloseFile(int fd);

// Async-signal-safe: whether anything exists under the path.
bool PathExists(const char* path);

// Async-signal-safe: creates a file that must not exist yet, for writing.
// The descriptor, or -1; `exists` tells whether the name was taken.
int CreateNewFile(const char* path, bool* exists);

// Async-signal-safe: copies the file's bytes to the descriptor; false when
// the file cannot be read.
bool CopyFileTo(const char* path, int fd);

}  // namespace os
