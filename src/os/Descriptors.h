// Open descriptors as a server must mind them: the per-process limit, a
// descriptor kept in reserve for the moment it runs out, and a bounded wait
// for input on one.
#pragma once
#include <cstdint>

namespace os {

// Raises the soft limit on open descriptors to the hard limit. The limit now
// in force, or 0 when it cannot be read.
uint64_t RaiseDescriptorLimit();

// Holds one descriptor (the null device) that can be given up when the
// process has run out, so that something can still be opened and closed
// again. -1 when none could be opened.
int ReserveDescriptor();
void ReleaseDescriptor(int descriptor);

enum class InputWait { Ready, TimedOut, Failed };

// Waits at most `milliseconds` until the descriptor can be read without
// blocking; its end of stream counts as ready. Signals are waited through.
InputWait WaitForInput(int descriptor, int milliseconds);

}  // namespace os
