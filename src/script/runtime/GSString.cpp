/*
 * Makes and edits script strings whose bytes live in the packed heap. Build makes each string with
 * its first text in the same block, and the makers differ only in the context and texts they hand
 * it. Later edits go through the four-part SetText, which assembles a new block before it lets the
 * old text go; only SetChar within the text writes in place. That order lets an edit take its
 * parts from the string it changes, and leaves the text as it was on failure.
 */
#include "script/runtime/GSString.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "os/Assert.h"
#include "script/runtime/GSContext.h"
#include "script/runtime/GSThread.h"

namespace GSRuntime {

GSString* GSString::Build(GSContext* context, std::string_view first, std::string_view second) {
    // The first test keeps the subtraction from wrapping. A first text of 16777216 bytes still
    // fits with an empty second one, but not with a second of one byte.
    if (first.size() > kMaxLength || second.size() > kMaxLength - first.size()) return nullptr;
    const std::size_t size = first.size() + second.size();
    // The string and its first text are one block: a string is made and
    // ended for every copy a script takes.
    void* block = Ryn::PackedHeap::GSContext().Alloc(sizeof(GSString) + size + 1);
    if (!block) return nullptr;
    auto* string = ::new (block) GSString();
    char* data = string->FirstText();
    // An empty view may carry a null pointer, which memcpy must not be given even for zero bytes.
    if (!first.empty()) std::memcpy(data, first.data(), first.size());
    if (!second.empty()) std::memcpy(data + first.size(), second.data(), second.size());
    data[size] = '\0';
    string->text_.data_ = data;
    string->text_.size_ = size;
    KORVEX_ASSERT(string->header_.FirstBlock() == &string->member_);
    // The text fields are set before this point because the delete below runs FreeText, which
    // compares data_ with FirstText.
    if (!GSTrackedObjectRegistry::Register(context ? &context->registry : nullptr, &string->header_)) {
        delete string;
        return nullptr;
    }
    return string;
}

GSString::~GSString() { FreeText(); }

void GSString::FreeText() {
    // The first text is part of the string's own block and goes with it; only a text set later is
    // freed by itself.
    if (text_.data_ != FirstText()) Ryn::PackedHeap::GSContext().Free(text_.data_);
}

bool GSString::SetText(std::string_view text) { return SetText(text, 0, {}, {}); }

GSString* GSString::Make(GSContext* context, std::string_view text) { return Build(context, text, {}); }

GSString* GSString::MakeEmpty() { return Build(g_gsCurrentContext, {}, {}); }

GSString* GSString::Copy(const GSString* source) {
    return Build(g_gsCurrentContext, source ? source->text_.View() : std::string_view(), {});
}

GSString* GSString::Concat(const GSString* a, const GSString* b) {
    return Build(g_gsCurrentContext, a ? a->text_.View() : std::string_view(),
                 b ? b->text_.View() : std::string_view());
}

int32_t GSString::Compare(const GSString* a, const GSString* b) {
    const std::string_view left = a ? a->text_.View() : std::string_view();
    const std::string_view right = b ? b->text_.View() : std::string_view();
    // Bytes compare unsigned, as the C library orders text.
    const int order = left.compare(right);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

bool GSString::SetText(std::string_view first, std::size_t gap, std::string_view second, std::string_view third) {
    const std::size_t size = first.size() + gap + second.size() + third.size();
    // Each part is bounded as well as the sum. A sum that wrapped must have had a part over the
    // limit, so it is refused here too.
    if (first.size() > kMaxLength || gap > kMaxLength || second.size() > kMaxLength || third.size() > kMaxLength ||
        size > kMaxLength) {
        return false;
    }
    auto* data = static_cast<char*>(Ryn::PackedHeap::GSContext().Alloc(size + 1));
    if (!data) return false;
    char* at = data;
    if (!first.empty()) std::memcpy(at, first.data(), first.size());
    at += first.size();
    std::memset(at, 0, gap);
    at += gap;
    if (!second.empty()) std::memcpy(at, second.data(), second.size());
    at += second.size();
    if (!third.empty()) std::memcpy(at, third.data(), third.size());
    data[size] = '\0';
    // Only now may the old text go: the parts copied above can be views into it.
    FreeText();
    text_.data_ = data;
    text_.size_ = size;
    return true;
}

// After clamping, from <= to <= length holds, so substr stays in range. On "hello", 1 to 3 gives
// "el", equal bounds give an empty text, and a start of 7 fails because the end is at most 5.
// Target and source may be the same string.
bool GSString::Slice(GSString* target, const GSString* source, int32_t start, int32_t end) {
    const std::string_view text = source ? source->text_.View() : std::string_view();
    const auto length = int64_t(text.size());
    const int64_t from = std::max<int64_t>(start, 0);
    const int64_t to = end < 0 || end > length ? length : end;
    if (to < from) return false;
    return target->SetText(text.substr(std::size_t(from), std::size_t(to - from)), 0, {}, {});
}

// Keeps the text before start and from end on, with the insert between: "abcdef" with 2 to 4
// replaced by "X" becomes "abXef". Equal bounds insert without removing. The target must not be
// null, though insert may be.
bool GSString::ReplaceRange(GSString* target, int32_t start, int32_t end, const GSString* insert) {
    const std::string_view text = target->text_.View();
    const std::string_view inserted = insert ? insert->text_.View() : std::string_view();
    const auto length = int64_t(text.size());
    const int64_t from = std::max<int64_t>(start, 0);
    const int64_t to = end < 0 || end > length ? length : end;
    if (to < from) return false;
    return target->SetText(text.substr(0, std::size_t(from)), 0, inserted, text.substr(std::size_t(to)));
}

bool GSString::SetChar(int32_t i, char c) {
    if (i < 0 || std::size_t(i) >= kMaxLength) return false;
    const std::string_view text = text_.View();
    if (std::size_t(i) < text.size()) {
        text_.data_[i] = c;
        return true;
    }
    const std::string_view one(&c, 1);
    // The gap is the distance from the old end to i. Setting index 5 of "ab" puts 3 zeros after it
    // and gives 6 bytes; an index equal to the size has no gap and appends.
    return SetText(text, std::size_t(i) - text.size(), one, {});
}

}  // namespace GSRuntime
