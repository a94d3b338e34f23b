// The daemon's request handlers and what they see of their connection: the
// payload, the reply being built, the per-connection asset handles and the
// way to file task-log notes ahead of the reply.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "assetdb/QelRequestCodes.h"
#include "soup/KUID.h"

class ResultsLog;
class TStream;
class Store;
struct DaemonDownload;  // a download served from the depot (DownloadRequests.cpp)

// An asset handle the daemon gave out on this connection (AcquireAssetHandle,
// OpenAssetForEdit, CreateAsset).
struct DaemonAssetHandle {
    KUID kuid;
    bool forEdit = false;
};

// A number no other connection of this run has had.
inline uint64_t NextConnectionSerial() {
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

// State one connection keeps across its requests; shared by the request
// workers of that connection, so every access holds `mutex`.
struct ConnectionState {
    // Names the connection where its address could be a later one's.
    const uint64_t serial = NextConnectionSerial();
    std::mutex mutex;
    // Handle pair (first, second) packed as first << 32 | second.
    std::map<int64_t, DaemonAssetHandle> handles;
    int32_t nextHandle = 1;
    // Downloads (StartDownload to GetDownloadStatus), keyed like the handles.
    std::map<int64_t, std::shared_ptr<DaemonDownload>> downloads;
    int32_t nextDownload = 1;
};

// One request as a handler sees it.
class RequestContext {
public:
    virtual ~RequestContext() = default;

    virtual int32_t Code() const = 0;
    virtual int32_t TransactionId() const = 0;
    // Positioned at the payload's start.
    virtual TStream& Payload() = 0;
    // Empty; the handler writes the reply body, sent after the handler returns.
    virtual TStream& Reply() = 0;
    virtual ConnectionState& Connection() = 0;
    virtual Store& GetStore() = 0;
    // Sends the log's entries from `first` on as a task-log note under this
    // request's transaction id, before the reply.
    virtual void SendTaskLog(ResultsLog& log, int32_t first = 0) = 0;
};

using RequestHandler = void (*)(RequestContext&);

// Code → handler. Codes without an entry get an empty reply.
class RequestTable {
public:
    void Add(QelRequest code, RequestHandler handler) { Add(int32_t(code), handler); }
    // Any code, catalogued or not (tests register their own).
    void Add(int32_t code, RequestHandler handler) { handlers_[code] = handler; }
    RequestHandler Find(int32_t code) const {
        auto it = handlers_.find(code);
        return it == handlers_.end() ? nullptr : it->second;
    }

private:
    std::map<int32_t, RequestHandler> handlers_;
};

// Fills the table with every request the daemon answers: the table of
// RequestCatalogue.cpp.
void RegisterRequests(RequestTable& table);

// Parts of that table, for tests that serve only some families.
// The requests on the asset store, with the package, download and repair
// requests, which need the store too.
void RegisterAssetRequests(RequestTable& table);
// The content-package requests.
void RegisterPackageRequests(RequestTable& table);
// The download service emulated from the depot.
void RegisterDownloadRequests(RequestTable& table);
// The repair job.
void RegisterRepairRequests(RequestTable& table);
// Stops the store's repair job, if any, and waits for it; before the store closes.
void EndRepairJob(Store& store);
