/*
 * Collects messages with their severity and context, counts them by severity, and converts them to
 * and from a stream. AddMessage and Read both file through Append, which keeps the counters in
 * step with the entries and needs the log's lock held. A separate registry, with its own lock,
 * maps request ids to logs it does not own; a log takes itself out when it is destroyed.
 */
#include "results/ResultsLog.h"

#include <map>
#include <utility>

#include "results/InterfaceText.h"
#include "soup/SoupPtr.h"
#include "soup/Stream.h"

namespace {

struct Registry {
    Ryn::CriticalSection lock;
    std::map<uint32_t, ResultsLog*> logs;
};

Registry& TheRegistry() {
    static Registry* registry = new Registry;  // lives for the whole process
    return *registry;
}

// Searches by log rather than by id, because one log may be registered under several requests.
// erase returns the next iterator, so the loop advances only when nothing was removed.
void UnregisterAll(ResultsLog* log) {
    Registry& r = TheRegistry();
    Ryn::SingleLock<Ryn::CriticalSection> guard(r.lock);
    for (auto it = r.logs.begin(); it != r.logs.end();) {
        if (it->second == log)
            it = r.logs.erase(it);
        else
            ++it;
    }
}

}  // namespace

ResultsLog::ResultsLog() = default;

ResultsLog::~ResultsLog() {
    // This comes first: it waits for a FileInResultsLog call in progress, and afterwards no
    // request id leads to this log. Peers then receive the address only to tell which log ended.
    UnregisterAll(this);
    NotifyPeers(NuMessageData(MessageListDestroyed(), reinterpret_cast<uintptr_t>(this)));
}

void ResultsLog::Lock() {
    lock_.Lock();
    // nesting_ is changed only while the lock is held, here after taking it and in Unlock before
    // releasing it.
    ++nesting_;
}

void ResultsLog::Unlock() {
    --nesting_;
    lock_.Unlock();
}

// A Note, or a number outside Severity, is stored without touching a counter.
void ResultsLog::Append(int32_t severity, Ryn::String text, KorvexPropertyPtr context) {
    KORVEX_ASSERT(lock_.IsHeldByCurrentThread());
    if (severity == static_cast<int32_t>(Severity::Warning)) ++warnings_;
    if (severity == static_cast<int32_t>(Severity::Error)) ++errors_;
    if (severity == static_cast<int32_t>(Severity::Output)) ++plainLines_;
    entries_.PushBack(ResultsLogEntry{severity, std::move(text), std::move(context)});
}

void ResultsLog::NotifyUpdated() {
    NotifyPeers(NuMessageData(MessageListUpdated(), reinterpret_cast<uintptr_t>(this)));
}

void ResultsLog::AddMessage(int32_t severity, const KorvexPropertyPtr& context, const Ryn::String& text,
                            const SoupPtr* parameters) {
    // A message id is looked up here, not when the log is printed: the id
    // holds none of the "$(NAME)"s its parameters fill, and they are filled
    // now. Before the lock: a first lookup loads the table.
    Ryn::AnsiString filled(IsMessageId(text.View()) ? GetInterfaceText(Ryn::PString(text.View())) : text);
    Lock();
    KorvexPropertyPtr entryContext = context;
    // The caller's context wins; the innermost pushed one is used only when there is none, and
    // with nothing pushed the entry stays without context.
    if (!entryContext.Get() && !contexts_.empty()) entryContext = contexts_.back();
    if (parameters) {
        for (int32_t i = 0; i < parameters->CountTags(); ++i) {
            Ryn::PString name = parameters->GetIndexedTagName(i);
            SubstituteMessageParameter(filled, name.View(), parameters->GetNamedTag(name).View());
        }
    }
    Append(severity, std::move(filled), std::move(entryContext));
    written_ = false;
    NotifyUpdated();
    Unlock();
}

void ResultsLog::PushContext(const KorvexPropertyPtr& context) {
    Lock();
    contexts_.push_back(context);
    Unlock();
}

void ResultsLog::PopContext() {
    Lock();
    if (!contexts_.empty()) contexts_.pop_back();
    Unlock();
}

void ResultsLog::CopyFrom(ResultsLog& other) {
    // Copying onto itself would destroy the entries before they could be read.
    if (&other == this) return;
    Lock();
    other.Lock();
    entries_.DestroyAll();
    for (auto it = other.entries_.Begin(); !it.IsEnd(); it.Next()) entries_.PushBack(*it.Get());
    // The counts are copied with the entries because this path bypasses Append. Pushed contexts
    // stay each log's own.
    warnings_ = other.warnings_;
    errors_ = other.errors_;
    plainLines_ = other.plainLines_;
    other.Unlock();
    written_ = false;
    Unlock();
}

void ResultsLog::Write(TStream& stream, int32_t first) {
    Lock();
    int32_t count = entries_.Count();
    // With 5 entries, first = 3 writes a count of 2, first = 9 is cut to 5 and writes a count of
    // 0, and a negative first writes all 5. The count must equal the entries that follow, since
    // Read relies on it.
    if (first < 0) first = 0;
    if (first > count) first = count;
    stream.WriteInt32(0);
    stream.WriteInt32(count - first);
    written_ = true;
    auto it = entries_.Begin();
    it.AdvanceBy(first);
    for (; !it.IsEnd(); it.Next()) {
        const ResultsLogEntry& entry = *it.Get();
        stream.WriteInt32(entry.severity);
        stream.WriteAnsiString(entry.text);
        WriteKorvexProperty(stream, entry.context);
    }
    Unlock();
}

void ResultsLog::Read(TStream& stream) {
    Lock();
    int32_t version = -1;
    stream.ReadInt32(version, -1);
    // With another version nothing more is read and no entry is added, but the log is still marked
    // unwritten and peers are notified.
    if (version == 0) {
        int32_t count = 0;
        stream.ReadInt32(count, 0);
        // A damaged count must not append entries the stream does not hold.
        for (int32_t i = 0; i < count && stream.GetError() == 0; ++i) {
            int32_t severity = 0;
            Ryn::String text;
            KorvexPropertyPtr context;
            stream.ReadInt32(severity, 0);
            stream.ReadAnsiString(text);
            ReadKorvexProperty(stream, context);
            // Tested again before filing, so an entry cut off halfway is dropped while the
            // complete ones before it stay.
            if (stream.GetError() != 0) break;
            Append(severity, std::move(text), std::move(context));
        }
    }
    written_ = false;
    NotifyUpdated();
    Unlock();
}

void SubstituteMessageParameter(Ryn::AnsiString& text, std::string_view name, std::string_view value) {
    Ryn::AnsiString pattern;
    // The precision is needed because a string_view need not end in a zero; the name "file" gives
    // "$(FILE)".
    pattern.Setf("$(%.*s)", static_cast<int>(name.size()), name.data());
    pattern.ToUpper();
    size_t pos = 0;
    while ((pos = text.FindIgnoreCase(pattern.View(), pos)) != Ryn::String::npos) {
        text.Del(pos, pattern.Size());
        text.Ins(pos, value);
        // For "Open $(FILE)!" and the value "a.txt", the match at 5 is replaced and the search
        // resumes at 10, on the "!". Without this step a value containing its own pattern would
        // loop forever.
        pos += value.size();
    }
}

void RegisterResultsLog(uint32_t requestId, ResultsLog* log) {
    Registry& r = TheRegistry();
    Ryn::SingleLock<Ryn::CriticalSection> guard(r.lock);
    // Registering an id again replaces the earlier log.
    r.logs[requestId] = log;
}

// The lock covers only the look-up, so the caller must know that the log outlives its use of the
// pointer. FileInResultsLog keeps the lock during the use instead.
ResultsLog* FindResultsLog(uint32_t requestId) {
    Registry& r = TheRegistry();
    Ryn::SingleLock<Ryn::CriticalSection> guard(r.lock);
    auto it = r.logs.find(requestId);
    return it == r.logs.end() ? nullptr : it->second;
}

bool FileInResultsLog(uint32_t requestId, const std::function<void(ResultsLog&)>& file) {
    Registry& r = TheRegistry();
    Ryn::SingleLock<Ryn::CriticalSection> guard(r.lock);
    auto it = r.logs.find(requestId);
    if (it == r.logs.end()) return false;
    // Runs under the registry lock, which the log's destructor also needs, so the log cannot
    // finish ending before the callback returns.
    file(*it->second);
    return true;
}

void UnregisterResultsLog(uint32_t requestId) {
    Registry& r = TheRegistry();
    Ryn::SingleLock<Ryn::CriticalSection> guard(r.lock);
    r.logs.erase(requestId);
}
