/*
 * Files check messages in order and refuses repeats, going by the text's node rather than its
 * characters. Add puts each accepted entry in the list and counts it in two maps, one per owner
 * and text, one per text alone. The removal methods take an entry out again through Forget, so
 * list, maps and owner counters stay in step. One global instance, made and destroyed by the free
 * functions at the end, serves all callers.
 */
#include "check/ErrorHandler.h"

#include <algorithm>
#include <cstdio>

#include "results/InterfaceText.h"

namespace DUZIri {
namespace {
ErrorHandler* g_errorHandler = nullptr;

const char* KindWordId(Severity severity) {
    switch (severity) {
    case Severity::Error: return "$tet_eh_error";
    case Severity::Warning: return "$tet_eh_warning";
    default: return "$tet_eh_message";
    }
}
}  // namespace

ErrorHandler* ErrorHandler::Instance() { return g_errorHandler; }

// The maps go with the entries: a count left behind would make Add refuse a text that is no longer
// filed.
void ErrorHandler::Clear() {
    entries_.clear();
    tagOwned_ = 0;
    containerOwned_ = 0;
    byOwnerText_.clear();
    byText_.clear();
}

bool ErrorHandler::Add(const Ryn::PString& text, const Container* container, const Tag* tag, Severity severity) {
    const void* owner = container ? static_cast<const void*>(container) : static_cast<const void*>(tag);
    if (owner) {
        // Severity is not part of the key, so a warning is refused when its owner already has an
        // error with the same text.
        if (byOwnerText_.count({owner, text.Node()})) return false;
    } else if (byText_.count(text.Node())) {
        return false;
    }
    if (echo_) {
        const Ryn::PString kind = InterfaceTextDB::Instance().GetString(Ryn::PString(KindWordId(severity)), true);
        std::printf("%s%s\n", kind.c_str(), text.c_str());
    }
    auto entry = std::make_unique<ErrorHandlerEntry>();
    entry->ownerContainer = container;
    entry->ownerTag = tag;
    entry->text = text;
    entry->severity = severity;
    ++byOwnerText_[{owner, text.Node()}];
    ++byText_[text.Node()];
    entries_.push_back(std::move(entry));
    if (tag) ++tagOwned_;
    if (container) ++containerOwned_;
    return true;
}

// Needs the entry still alive, so callers run it before erasing. A count that reaches 0 is erased
// because Add and IsNewText test for the key, not its value. With one text filed for two tags,
// removing one leaves byText_ at 1 and the text is still not new.
void ErrorHandler::Forget(const ErrorHandlerEntry& entry) {
    const void* owner = entry.ownerContainer ? static_cast<const void*>(entry.ownerContainer)
                                             : static_cast<const void*>(entry.ownerTag);
    auto byOwner = byOwnerText_.find({owner, entry.text.Node()});
    if (byOwner != byOwnerText_.end() && --byOwner->second == 0) byOwnerText_.erase(byOwner);
    auto byText = byText_.find(entry.text.Node());
    if (byText != byText_.end() && --byText->second == 0) byText_.erase(byText);
}

bool ErrorHandler::IsNewText(const Ryn::PString& text) const { return byText_.count(text.Node()) == 0; }

void ErrorHandler::RemoveEntryOfTag(const Tag* owner) {
    if (!owner || tagOwned_ == 0) return;
    auto it = std::find_if(entries_.begin(), entries_.end(), [owner](const auto& e) { return e->ownerTag == owner; });
    if (it == entries_.end()) return;
    Forget(**it);
    entries_.erase(it);
    --tagOwned_;
}

void ErrorHandler::RemoveEntryOfContainer(const Container* owner) {
    if (!owner || containerOwned_ == 0) return;
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [owner](const auto& e) { return e->ownerContainer == owner; });
    if (it == entries_.end()) return;
    Forget(**it);
    entries_.erase(it);
    --containerOwned_;
}

}  // namespace DUZIri

bool CreateErrorHandler() {
    if (!DUZIri::g_errorHandler) DUZIri::g_errorHandler = new DUZIri::ErrorHandler;
    return true;
}

// Resetting the pointer lets Instance() return null afterwards, which callers can test.
void DestroyErrorHandler() {
    delete DUZIri::g_errorHandler;
    DUZIri::g_errorHandler = nullptr;
}
