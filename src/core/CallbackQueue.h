// Deferred calls on the main thread and on worker threads.
#pragma once

// Stores the application name and records the calling thread as the main thread.
void SetApplicationName(const char* name);
void SetMainThread();
bool IsMainThread();

class CallbackQueue {
public:
    // Stops the worker threads and waits for them to end.
    static void StopWorkers();
    // Cancels the pending calls of an owner (null: all), optionally waiting
    // for running ones.
    static void CancelCalls(const void* owner, bool wait);
};
