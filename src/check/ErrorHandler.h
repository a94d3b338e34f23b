// The process-wide collector of check messages: the containers, tags and mesh
// checks file errors, warnings and messages here while one asset is checked;
// the validate road clears it before each stage and copies it into the
// request's results log. One text is filed once per owner (once at all for
// the text-only forms).
#pragma once
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "results/Severity.h"
#include "ryn/PString.h"

namespace DUZIri {

class Container;
class Tag;

// Errors and warnings are filed at the results log's severities; a message
// has none there, as the validate road never copies one out.
constexpr Severity kCheckMessage{0};

struct ErrorHandlerEntry {
    const Container* ownerContainer = nullptr;  // identity only, never dereferenced
    const Tag* ownerTag = nullptr;              // identity only
    Ryn::PString text;
    Severity severity = kCheckMessage;
};

class ErrorHandler {
public:
    using EntryList = std::vector<std::unique_ptr<ErrorHandlerEntry>>;

    static ErrorHandler* Instance();

    ErrorHandler() = default;
    virtual ~ErrorHandler() = default;

    void Clear();

    // False when the same text is already filed for the same owner (text-only
    // forms: for anyone); nothing changes then.
    bool AddError(const Ryn::PString& text, const Container* owner) { return Add(text, owner, nullptr, Severity::Error); }
    bool AddError(const Ryn::PString& text, const Tag* owner) { return Add(text, nullptr, owner, Severity::Error); }
    bool AddError(const Ryn::PString& text) { return Add(text, nullptr, nullptr, Severity::Error); }
    bool AddWarning(const Ryn::PString& text, const Container* owner) { return Add(text, owner, nullptr, Severity::Warning); }
    bool AddWarning(const Ryn::PString& text, const Tag* owner) { return Add(text, nullptr, owner, Severity::Warning); }
    bool AddWarning(const Ryn::PString& text) { return Add(text, nullptr, nullptr, Severity::Warning); }
    bool AddMessage(const Ryn::PString& text, const Container* owner) { return Add(text, owner, nullptr, kCheckMessage); }
    bool AddMessage(const Ryn::PString& text, const Tag* owner) { return Add(text, nullptr, owner, kCheckMessage); }
    bool AddMessage(const Ryn::PString& text) { return Add(text, nullptr, nullptr, kCheckMessage); }
    // Traces are kept nowhere; callers never format them.
    bool AddTrace(const Container*) { return true; }
    bool AddTrace(const Tag*) { return true; }

    // False when any entry holds the text.
    bool IsNewText(const Ryn::PString& text) const;
    void SetEcho(bool echo) { echo_ = echo; }

    // Remove the first entry of that owner (order kept); null matches nothing.
    void RemoveEntryOfTag(const Tag* owner);
    void RemoveEntryOfContainer(const Container* owner);

    const EntryList& Entries() const { return entries_; }

private:
    bool Add(const Ryn::PString& text, const Container* container, const Tag* tag, Severity severity);
    void Forget(const ErrorHandlerEntry& entry);

    struct OwnerText {
        const void* owner;
        const Ryn::PStringNode* text;
        bool operator==(const OwnerText&) const = default;
    };
    struct OwnerTextHash {
        size_t operator()(const OwnerText& k) const {
            return std::hash<const void*>()(k.owner) * 31 + std::hash<const void*>()(k.text);
        }
    };

    bool echo_ = false;
    EntryList entries_;
    // Entries owned by a tag, by a container: a tag or container that goes
    // while none is filed skips the walk of the entries.
    size_t tagOwned_ = 0;
    size_t containerOwned_ = 0;
    // The duplicate tests without a walk of the entries: filings per
    // (owner, text) and per text.
    std::unordered_map<OwnerText, int32_t, OwnerTextHash> byOwnerText_;
    std::unordered_map<const Ryn::PStringNode*, int32_t> byText_;
};

}  // namespace DUZIri

bool CreateErrorHandler();
void DestroyErrorHandler();
