// The message log of one command or task: entries of severity, text and
// context (the asset a message is about). Thread-safe; its stream form is a
// wire format shared with the daemon.
#pragma once
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "core/BlockList.h"
#include "core/NuMessage.h"
#include "results/Severity.h"
#include "ryn/String.h"
#include "ryn/Sync.h"
#include "soup/Property.h"

class SoupPtr;
class TStream;

struct ResultsLogEntry {
    int32_t severity = 0;  // a Severity's number, or what a stream carried

    bool Is(Severity wanted) const { return severity == static_cast<int32_t>(wanted); }
    Ryn::String text;
    KorvexPropertyPtr context;
};

class ResultsLog : public NuMessageRecipient {
public:
    using EntryList = BlockList<ResultsLogEntry, 13>;

    ResultsLog();
    ~ResultsLog() override;

    // Files one entry. Without a context of its own the entry carries the
    // innermost pushed context. A text that is a message id ("$qel_installed")
    // becomes its interface text first; then each tag of the parameter soup
    // fills the text's "$(NAME)" of its name with its value as text.
    void AddMessage(Severity severity, const KorvexPropertyPtr& context, const Ryn::String& text,
                    const SoupPtr* parameters = nullptr) {
        AddMessage(static_cast<int32_t>(severity), context, text, parameters);
    }
    // The same for a severity number as a stream or a peer gave it.
    void AddMessage(int32_t severity, const KorvexPropertyPtr& context, const Ryn::String& text,
                    const SoupPtr* parameters = nullptr);

    void PushContext(const KorvexPropertyPtr& context);
    void PopContext();

    // Replaces this log's entries and counts by copies of the other's.
    void CopyFrom(ResultsLog& other);

    // Stream form: int32 version 0, int32 count, then per entry int32
    // severity, plain string text, serialised property context.
    void Write(TStream& stream, int32_t first);
    // Appends the entries of a stream form; stops at the first stream error.
    void Read(TStream& stream);

    // Re-entrant for the owning thread.
    void Lock();
    void Unlock();

    // Callers hold the lock while they walk the entries.
    EntryList& GetEntries() { return entries_; }
    int32_t GetWarnings() const { return warnings_; }
    int32_t GetErrors() const { return errors_; }
    int32_t GetPlainLines() const { return plainLines_; }
    bool IsWritten() const { return written_; }
    void SetWritten(bool written) { written_ = written; }

private:
    void Append(int32_t severity, Ryn::String text, KorvexPropertyPtr context);
    void NotifyUpdated();

    Ryn::Mutex lock_;
    int32_t nesting_ = 0;
    EntryList entries_;
    int32_t warnings_ = 0;
    int32_t errors_ = 0;
    int32_t plainLines_ = 0;
    bool written_ = true;
    std::vector<KorvexPropertyPtr> contexts_;
};

// Substitutes a message parameter: every "$(NAME)" (the name upper-cased,
// matched in any case) becomes the value. An inserted value is never searched
// again.
void SubstituteMessageParameter(Ryn::AnsiString& text, std::string_view name, std::string_view value);

// Process-wide registry from request id to the log that receives the
// daemon's messages about that request.
void RegisterResultsLog(uint32_t requestId, ResultsLog* log);
ResultsLog* FindResultsLog(uint32_t requestId);
void UnregisterResultsLog(uint32_t requestId);
// Runs `file` on the log registered for the request while the registry holds
// it, so a log that ends meanwhile waits instead of being written after it is
// gone. False when no log is registered (nothing ran).
bool FileInResultsLog(uint32_t requestId, const std::function<void(ResultsLog&)>& file);
