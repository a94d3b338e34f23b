// Transactions of the asset-database client. Lock order: the client's
// read-side lock before the transaction-map lock, and the map lock before
// the connection lock and before the results-log registry's lock. Whoever
// reads frames takes the map lock and never the connection lock, so nobody
// may wait for the connection while holding the map lock.
#include "assetdb/QelTransaction.h"

#include <condition_variable>
#include <map>
#include <utility>

#include "assetdb/QelClient.h"
#include "core/Diagnostics.h"
#include "results/ResultsLog.h"
#include "ryn/Sync.h"

namespace {

// The pointers are not owned: each transaction belongs to its requester and takes itself out, at
// the latest in its destructor.
struct TransactionMap {
    Ryn::CriticalSection lock;
    int32_t nextId = 1;
    std::map<int32_t, QelClientTransaction*> pending;
    // Notified when a prompt thread lets go of a transaction.
    std::condition_variable_any promptEnded;
};

TransactionMap& Map() {
    static TransactionMap* map = new TransactionMap;
    return *map;
}

// Lets the condition variable wait on the map's critical section.
struct MapLockRef {
    Ryn::CriticalSection& section;
    void lock() { section.Lock(); }
    void unlock() { section.Unlock(); }
};

}  // namespace

QelClientTransaction::QelClientTransaction(QelPromptHandler* promptHandler, ResultsLog* log, bool keepLog)
    : promptHandler_(promptHandler), log_(log), keepLog_(keepLog) {}

QelClientTransaction::~QelClientTransaction() {
    TransactionMap& map = Map();
    MapLockRef ref{map.lock};
    std::unique_lock<MapLockRef> guard(ref);
    // Unregister enters the map lock a second time, which relies on the critical section being
    // re-entrant, and has left that inner level before the wait releases the lock. Once the entry
    // is gone BeginPrompt cannot find this transaction, so the count can only fall.
    Unregister();
    map.promptEnded.wait(guard, [this] { return promptUsers_ == 0; });
}

void QelClientTransaction::Register() {
    TransactionMap& map = Map();
    Ryn::SingleLock<Ryn::CriticalSection> guard(map.lock);
    registered_ = true;
    id_ = map.nextId;
    map.pending[id_] = this;
    // Zero is skipped because WaitReply takes id 0 as never registered: after -1 comes 1.
    map.nextId = id_ == -1 ? 1 : id_ + 1;
    if (log_) RegisterResultsLog(uint32_t(id_), log_);
}

void QelClientTransaction::Unregister() {
    TransactionMap& map = Map();
    Ryn::SingleLock<Ryn::CriticalSection> guard(map.lock);
    // Makes a repeated call harmless: ReceiveReply unregisters an answered transaction, and its
    // destructor calls this again.
    if (!registered_) return;
    if (log_ && !keepLog_) UnregisterResultsLog(uint32_t(id_));
    auto it = map.pending.find(id_);
    // Ids come round again, so the entry may by now belong to a later transaction and must then
    // stay.
    if (it != map.pending.end() && it->second == this) map.pending.erase(it);
    registered_ = false;
    failed_ = false;
}

bool QelClientTransaction::WaitReply() {
    if (id_ == 0) return false;
    replyEvent_.Wait();
    replyEvent_.Reset();
    // The flag is read under the lock that ReceiveReply and FailAll hold while they write it.
    Ryn::SingleLock<Ryn::CriticalSection> guard(Map().lock);
    return !failed_;
}

bool QelClientTransaction::ReceiveReply(int32_t transactionId, uint32_t connection, Ryn::DynamicBuffer* body) {
    TransactionMap& map = Map();
    Ryn::SingleLock<Ryn::CriticalSection> guard(map.lock);
    auto it = map.pending.find(transactionId);
    if (it == map.pending.end()) {
        LogPrintf("QelClientTransaction::ReceiveReply> received reply for unknown clientTransactionID=%d",
                  transactionId);
        return false;
    }
    QelClientTransaction* transaction = it->second;
    // Leaving the map first means a later FailAll cannot turn this answered transaction into a
    // failed one. The event is set last, when the reply fields are in place. A null body still
    // counts as a reply: WaitReply returns true and GetReplyBody gives null.
    transaction->Unregister();
    transaction->failed_ = false;
    transaction->replyConnection_ = connection;
    transaction->replyWhole_ = body != nullptr;
    if (body) transaction->replyBody_ = std::move(*body);
    transaction->replyEvent_.Set();
    return true;
}

void QelClientTransaction::FailAll() {
    TransactionMap& map = Map();
    Ryn::SingleLock<Ryn::CriticalSection> guard(map.lock);
    // The entries stay in the map, so Rearm can still find a failed transaction and make it wait
    // again.
    for (auto& [id, transaction] : map.pending) {
        transaction->failed_ = true;
        transaction->replyEvent_.Set();
    }
}

void QelClientTransaction::Rearm(int32_t transactionId) {
    TransactionMap& map = Map();
    Ryn::SingleLock<Ryn::CriticalSection> guard(map.lock);
    auto it = map.pending.find(transactionId);
    // An answered transaction has already left the map, so its reply is never wiped here.
    if (it == map.pending.end()) return;
    it->second->failed_ = false;
    it->second->replyEvent_.Reset();
}

bool QelClientTransaction::AnyPending() {
    TransactionMap& map = Map();
    Ryn::SingleLock<Ryn::CriticalSection> guard(map.lock);
    // Failed transactions count too, until they unregister.
    return !map.pending.empty();
}

int32_t QelClientTransaction::AskPromptHandler(const Ryn::String& text, const KUID& kuid) {
    if (!promptHandler_) return 2;
    return promptHandler_->Prompt(text, Ryn::String(), kuid, nullptr);
}

QelClientTransaction* QelClientTransaction::BeginPrompt(int32_t transactionId) {
    TransactionMap& map = Map();
    Ryn::SingleLock<Ryn::CriticalSection> guard(map.lock);
    auto it = map.pending.find(transactionId);
    if (it == map.pending.end()) return nullptr;
    // Found and counted under one hold of the lock: the destructor either removed the entry
    // before, giving null here, or sees the count and waits for EndPrompt.
    ++it->second->promptUsers_;
    return it->second;
}

void QelClientTransaction::EndPrompt() {
    TransactionMap& map = Map();
    Ryn::SingleLock<Ryn::CriticalSection> guard(map.lock);
    --promptUsers_;
    // All waiters are woken because one condition variable serves every transaction, and each
    // checks its own count. The caller must not use the transaction afterwards, since its
    // destructor may now finish.
    map.promptEnded.notify_all();
}

void QelClientTransaction::SetNextId(int32_t id) {
    TransactionMap& map = Map();
    Ryn::SingleLock<Ryn::CriticalSection> guard(map.lock);
    map.nextId = id == 0 ? 1 : id;
}

void QelClient::FailAllTransactions() { QelClientTransaction::FailAll(); }
