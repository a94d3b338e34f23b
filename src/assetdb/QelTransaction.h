// One pending request of the asset-database client, and the process-wide map
// from transaction id to it through which the reader thread wakes the
// requester and the prompt thread finds its handler.
#pragma once
#include <cstdint>

#include "ryn/DynamicBuffer.h"
#include "ryn/String.h"
#include "ryn/Thread.h"
#include "soup/KUID.h"

class QelPromptHandler;
class ResultsLog;

class QelClientTransaction {
public:
    QelClientTransaction(QelPromptHandler* promptHandler, ResultsLog* log, bool keepLog);
    // Unregisters when still registered and waits for a prompt thread that
    // is asking this transaction's handler.
    ~QelClientTransaction();
    QelClientTransaction(const QelClientTransaction&) = delete;
    QelClientTransaction& operator=(const QelClientTransaction&) = delete;

    // Takes the next id (1, 2, ... -1, then 1 again; never 0), enters the
    // map and registers the results log under the id.
    void Register();
    // Leaves the map; the log's registration goes too unless keep-log is set.
    void Unregister();
    // Without a time limit; true when the reply came, false when the
    // transaction was failed, at once for an unregistered one.
    bool WaitReply();
    // Reader side: wakes the transaction of that id with the reply's body,
    // moved from `body` (null: the body could not be read), noting the
    // connection (by its serial number) whose reply it is; false for an
    // unknown id.
    static bool ReceiveReply(int32_t transactionId, uint32_t connection, Ryn::DynamicBuffer* body);
    // Fails every transaction in the map and wakes its requester.
    static void FailAll();
    // Before the request of that id is sent again on a new connection: a
    // failure of the connection it could not be sent on is forgotten, so the
    // requester waits for the new one's reply. Nothing for an id not pending.
    static void Rearm(int32_t transactionId);
    // Whether any transaction waits in the map: someone must read for it.
    static bool AnyPending();
    // True once the reply came or the transaction was failed; the reply is
    // then taken with WaitReply without waiting.
    bool IsAnswered() { return replyEvent_.IsSet(); }

    // 2 without a handler, else the handler's answer.
    int32_t AskPromptHandler(const Ryn::String& text, const KUID& kuid);
    // The prompt thread's side: a transaction found by id, kept alive until
    // EndPrompt; null for an id that is not pending.
    static QelClientTransaction* BeginPrompt(int32_t transactionId);
    void EndPrompt();

    int32_t GetId() const { return id_; }
    uint32_t GetReplyConnection() const { return replyConnection_; }
    // After WaitReply: the reply's body, or null when it could not be read.
    Ryn::DynamicBuffer* GetReplyBody() { return replyWhole_ ? &replyBody_ : nullptr; }
    // The id the next registration takes; for tests of the wrap-around.
    static void SetNextId(int32_t id);

private:
    int32_t id_ = 0;
    Ryn::WEvent replyEvent_{true, false};
    QelPromptHandler* promptHandler_;
    ResultsLog* log_;
    bool keepLog_;
    bool registered_ = false;  // under the transaction-map lock
    bool failed_ = false;      // under the transaction-map lock
    int32_t promptUsers_ = 0;  // under the transaction-map lock
    uint32_t replyConnection_ = 0;
    Ryn::DynamicBuffer replyBody_;
    bool replyWhole_ = false;
};
