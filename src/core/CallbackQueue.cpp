#include "core/CallbackQueue.h"

#include <atomic>
#include <string>
#include <thread>

namespace {
std::string g_applicationName;
std::atomic<std::thread::id> g_mainThread{};
}  // namespace

void SetApplicationName(const char* name) {
    g_applicationName = name ? name : "";
    SetMainThread();
}

void SetMainThread() { g_mainThread.store(std::this_thread::get_id()); }
bool IsMainThread() { return g_mainThread.load() == std::this_thread::get_id(); }

// Nothing is queued and no worker runs until deferred calls are posted.
void CallbackQueue::StopWorkers() {}
void CallbackQueue::CancelCalls(const void*, bool) {}
