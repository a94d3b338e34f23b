// The daemon's notifications: read by the reader thread into records; task
// logs filed into the request's results log at once, everything else queued
// and run on the main thread. Prompts are answered from a thread of their own.
#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <vector>

#include "assetdb/QelClient.h"
#include "assetdb/QelProtocol.h"
#include "assetdb/QelRequestCodes.h"
#include "assetdb/QelTransaction.h"
#include "core/CallbackQueue.h"
#include "core/Diagnostics.h"
#include "os/Assert.h"
#include "results/ResultsLog.h"
#include "ryn/Alloc.h"
#include "ryn/DynamicBuffer.h"
#include "ryn/Sync.h"
#include "ryn/Thread.h"
#include "soup/Stream.h"

// Takes each notification off the daemon connection as a heap record and carries it to the code
// that must act on it. ReadNotification fills a record and hands it to QueueNotification, which
// deals with a task log on the spot and otherwise pushes the record and posts one main-thread
// callback. That callback pops one record and dispatches it by type: to the progress callback, the
// command host handler or a new prompt thread. The queue and the thread list each have their own
// lock in one shared state, and neither is held while a record is dispatched.
struct QelNotificationRecord {
    int32_t type = 0;
    Ryn::DynamicBuffer buffer{0, 512};
    // Declared after `buffer` because it is built on that member's address: members are destroyed
    // in reverse order, so the stream never outlives its bytes.
    TBuffer stream{&buffer, false};
};

// Carries a prompt's data into its thread. StartPromptThread allocates it and PromptThread frees
// it, unless the thread fails to start.
struct QelPromptRecord {
    int32_t transactionId = 0;
    Ryn::String text;
    KUID kuid;
};

namespace {

constexpr int32_t kPromptAnswerUnknownTransaction = 4;

struct NotificationState {
    Ryn::CriticalSection queueLock;  // the notification lock: guards the queue only
    std::deque<QelNotificationRecord*> queue;
    Ryn::CriticalSection promptLock;
    std::vector<Ryn::Thread*> promptThreads;
    // Atomic because it is set and read without either lock.
    std::atomic<QelCommandHostHandler> hostHandler{nullptr};
};

// Allocated once and never destroyed, so a thread still running during process exit does not find
// the locks or the queue torn down.
NotificationState& Notes() {
    static NotificationState* state = new NotificationState;
    return *state;
}

int32_t RunQueuedNotificationCall(CallbackArgument) {
    QelClient::RunQueuedNotification();
    return 0;
}

void DispatchTaskLog(TStream& body) {
    int32_t transactionId = 0;
    if (ReadTaskLogId(body, transactionId) != QelRead::Ok) return;
    if (FileInResultsLog(uint32_t(transactionId), [&](ResultsLog& log) { ReadTaskLogEntries(body, log); })) return;
    // No results log took the entries, so they are read into one that is dropped on return.
    ResultsLog discarded;
    ReadTaskLogEntries(body, discarded);
}

void DispatchCommandHostCall(TStream& body) {
    QelCommandHostHandler handler = Notes().hostHandler.load();
    if (!handler) return;
    Ryn::DynamicBuffer answerBytes;
    Ryn::DynamicBuffer replyBytes;
    TBuffer answer(&answerBytes, false);
    TBuffer reply(&replyBytes, false);
    handler(body, answer);
    // The handler leaves the position after what it wrote; the request has to be read from the
    // start.
    answer.Rewind();
    QelClient::Request(int32_t(QelRequest::CommandHostAnswer), answer, reply, nullptr, nullptr, false);
}

}  // namespace

void SetCommandHostHandler(QelCommandHostHandler handler) { Notes().hostHandler.store(handler); }

QelCommandHostHandler GetCommandHostHandler() { return Notes().hostHandler.load(); }

bool QelClient::ReadNotification(int32_t type, int32_t length) {
    KORVEX_ASSERT(QelFrameLengthAcceptable(length));
    auto record = std::make_unique<QelNotificationRecord>();
    record->type = type;
    // On failure the unique_ptr frees the half-filled record and nothing is queued. A length of 0
    // queues a record with an empty body.
    if (length > 0 && !QelClientReceiveInto(record->stream, length)) return false;
    record->stream.Rewind();
    QueueNotification(record.release());
    return true;
}

// Takes ownership of the record: a task log is deleted here, any other record by
// RunQueuedNotification or ClearNotificationQueue.
void QelClient::QueueNotification(QelNotificationRecord* record) {
    if (record->type == kQelNoteTaskLog) {
        DispatchNotification(record->stream, record->type);
        Ryn::Alloc::Delete(record);
        return;
    }
    NotificationState& notes = Notes();
    {
        Ryn::SingleLock<Ryn::CriticalSection> guard(notes.queueLock);
        notes.queue.push_back(record);
    }
    // Posted after the push, so that the callback finds the record. Each callback runs one record,
    // so three queued records need three callbacks.
    CallbackQueue::Post(kCallMainThreadOnly | kCallNoWait, 0, nullptr,
                        Ryn::Alloc::New<TCXCallbackCIntPtr>(&RunQueuedNotificationCall));
}

void QelClient::RunQueuedNotification() {
    NotificationState& notes = Notes();
    QelNotificationRecord* record = nullptr;
    {
        Ryn::SingleLock<Ryn::CriticalSection> guard(notes.queueLock);
        // ClearNotificationQueue may have emptied the queue while callbacks were still posted;
        // those find nothing and return.
        if (notes.queue.empty()) return;
        record = notes.queue.front();
        notes.queue.pop_front();
    }
    // Runs outside the lock, so the reader can go on queueing while a slow handler works.
    DispatchNotification(record->stream, record->type);
    Ryn::Alloc::Delete(record);
}

void QelClient::ClearNotificationQueue() {
    NotificationState& notes = Notes();
    std::deque<QelNotificationRecord*> dropped;
    {
        Ryn::SingleLock<Ryn::CriticalSection> guard(notes.queueLock);
        dropped.swap(notes.queue);
    }
    for (QelNotificationRecord* record : dropped) Ryn::Alloc::Delete(record);
}

void QelClient::DispatchNotification(TStream& body, int32_t type) {
    switch (type) {
        case kQelNoteProgress: {
            int32_t value = 0;
            body.ReadInt32(value, 0);
            if (QelProgressCallback callback = GetProgressCallback()) callback(value);
            return;
        }
        case kQelNoteCommandHostCall: DispatchCommandHostCall(body); return;
        case kQelNotePrompt: {
            QelPromptBody prompt;
            if (ReadPromptBody(body, prompt) != QelRead::Ok) {
                LogPrintf("QelClient::DispatchNotification> prompt cut short; dropped");
                return;
            }
            StartPromptThread(prompt.kuid, prompt.transactionId, prompt.text);
            return;
        }
        case kQelNoteTaskLog: DispatchTaskLog(body); return;
        default: return;
    }
}

// ---- Prompts ----

void QelClient::StartPromptThread(const KUID& kuid, int32_t transactionId, const Ryn::String& text) {
    NotificationState& notes = Notes();
    Ryn::SingleLock<Ryn::CriticalSection> guard(notes.promptLock);
    // Threads of earlier prompts that have ended are joined here.
    auto ended = std::stable_partition(notes.promptThreads.begin(), notes.promptThreads.end(),
                                       [](Ryn::Thread* thread) { return !thread->IsDone(); });
    // Only threads that reported IsDone lie past `ended`, so the lock is not held for a prompt
    // that still waits for its answer.
    for (auto it = ended; it != notes.promptThreads.end(); ++it) {
        (*it)->Wait();
        Ryn::Alloc::Delete(*it);
    }
    notes.promptThreads.erase(ended, notes.promptThreads.end());

    QelPromptRecord* record = Ryn::Alloc::New<QelPromptRecord>();
    record->transactionId = transactionId;
    record->text = text;
    record->kuid = kuid;
    Ryn::Thread* thread = Ryn::Alloc::New<Ryn::Thread>([record] { PromptThread(record); });
    if (!thread->StartedOk()) {
        Ryn::Alloc::Delete(thread);
        Ryn::Alloc::Delete(record);
        return;
    }
    notes.promptThreads.push_back(thread);
}

// The transaction-map lock is never held while the answer is sent: the
// reader needs it to deliver AnswerPrompt's reply.
void QelClient::PromptThread(QelPromptRecord* record) {
    std::unique_ptr<QelPromptRecord> owned(record);
    QelClientTransaction* transaction = QelClientTransaction::BeginPrompt(record->transactionId);
    if (!transaction) {
        AnswerPrompt(record->transactionId, kPromptAnswerUnknownTransaction);
        return;
    }
    int32_t answer = transaction->AskPromptHandler(record->text, record->kuid);
    transaction->EndPrompt();
    AnswerPrompt(record->transactionId, answer);
}

void QelClient::JoinPromptThreads() {
    NotificationState& notes = Notes();
    std::vector<Ryn::Thread*> threads;
    {
        Ryn::SingleLock<Ryn::CriticalSection> guard(notes.promptLock);
        // Taken out of the shared list first: waiting under the lock would block StartPromptThread
        // for as long as a prompt stays open.
        threads.swap(notes.promptThreads);
    }
    for (Ryn::Thread* thread : threads) {
        thread->Wait();
        Ryn::Alloc::Delete(thread);
    }
}

void QelClient::AnswerPrompt(int32_t transactionId, int32_t answer) {
    Ryn::DynamicBuffer requestBytes;
    Ryn::DynamicBuffer replyBytes;
    TBuffer request(&requestBytes, false);
    TBuffer reply(&replyBytes, false);
    request.WriteInt32(transactionId);
    request.WriteInt32(answer);
    request.Rewind();
    QelClient::Request(int32_t(QelRequest::AnswerPrompt), request, reply, nullptr, nullptr, false);
}
