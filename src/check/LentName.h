// Names and soups a check's tags and containers hold without a count of
// their own: a count is an interlocked operation, and a check makes every
// tag and container anew. A lent one is only read while its source, which
// holds the count, stays; anything assigned keeps its own count as before.
#pragma once
#include <new>
#include <string_view>
#include <utility>

#include "ryn/PString.h"
#include "soup/SoupPtr.h"

namespace DUZIri {

class LentName {
public:
    LentName() { new (&name_) Ryn::PString(); }
    ~LentName() {
        if (!lent_) name_.~PString();
    }
    LentName(const LentName&) = delete;
    LentName& operator=(const LentName&) = delete;

    // Owned copies, as a plain handle takes.
    LentName& operator=(const Ryn::PString& name) {
        Own();
        name_ = name;
        return *this;
    }
    LentName& operator=(Ryn::PString&& name) {
        Own();
        name_ = std::move(name);
        return *this;
    }
    // Without a count: `source` (its node, not the handle) must stay counted
    // by something that outlives this name, or be assigned over first.
    void Lend(const Ryn::PString& source) {
        if (!lent_) name_.~PString();
        new (&name_) Ryn::PString(source.CopyPrepaid());
        lent_ = true;
    }

    operator const Ryn::PString&() const { return name_; }
    const Ryn::PString& Get() const { return name_; }
    const char* c_str() const { return name_.c_str(); }
    uint32_t Length() const { return name_.Length(); }
    bool IsEmpty() const { return name_.IsEmpty(); }
    std::string_view View() const { return name_.View(); }
    const Ryn::PStringNode* Node() const { return name_.Node(); }
    Ryn::PString Lower() const { return name_.Lower(); }
    Ryn::PString Upper() const { return name_.Upper(); }

    bool operator==(const Ryn::PString& other) const { return name_ == other; }
    bool operator==(const LentName& other) const { return name_ == other.name_; }

private:
    // A lent handle is left without its destructor: that would give back a
    // count it never took.
    void Own() {
        if (lent_) {
            new (&name_) Ryn::PString();
            lent_ = false;
        }
    }

    union {
        Ryn::PString name_;
    };
    bool lent_ = false;
};

// A soup held only to say which it is: never read through, so it takes no count.
class LentSoup {
public:
    LentSoup& operator=(const SoupPtr& soup) {
        root_ = soup.GetRoot();
        return *this;
    }
    ACSChunk* GetRoot() const { return root_; }

private:
    ACSChunk* root_ = nullptr;
};

}  // namespace DUZIri
