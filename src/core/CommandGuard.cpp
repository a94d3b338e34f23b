/*
 * Keeps one process-wide flag, false at start and never cleared once set.
 */
#include "core/CommandGuard.h"

#include <atomic>

namespace {
std::atomic<bool> g_commandGuard{false};
}

void SetCommandGuard() { g_commandGuard.store(true, std::memory_order_release); }
bool IsCommandGuardSet() { return g_commandGuard.load(std::memory_order_acquire); }
