#include "script/runtime/GSString.h"

#include <cstring>

#include "ryn/Assert.h"
#include "script/runtime/GSContext.h"
#include "script/runtime/GSThread.h"

namespace GSRuntime {

GSString* GSString::Build(GSContext* context, std::string_view first, std::string_view second) {
    if (first.size() > kMaxLength || second.size() > kMaxLength - first.size()) return nullptr;
    const std::size_t size = first.size() + second.size();
    auto* data = static_cast<char*>(Ryn::PackedHeap::GSContext().Alloc(size + 1));
    if (!data) return nullptr;
    if (!first.empty()) std::memcpy(data, first.data(), first.size());
    if (!second.empty()) std::memcpy(data + first.size(), second.data(), second.size());
    data[size] = '\0';
    auto* string = new GSString();
    if (!string) {
        Ryn::PackedHeap::GSContext().Free(data);
        return nullptr;
    }
    string->text_.data_ = data;
    string->text_.size_ = size;
    KORVEX_ASSERT(string->header_.FirstBlock() == &string->member_);
    if (!GSTrackedObjectRegistry::Register(context ? &context->registry : nullptr, &string->header_)) {
        delete string;
        return nullptr;
    }
    return string;
}

GSString::~GSString() { Ryn::PackedHeap::GSContext().Free(text_.data_); }

bool GSString::SetText(std::string_view text) {
    if (text.size() > kMaxLength) return false;
    auto* data = static_cast<char*>(Ryn::PackedHeap::GSContext().Alloc(text.size() + 1));
    if (!data) return false;
    if (!text.empty()) std::memcpy(data, text.data(), text.size());
    data[text.size()] = '\0';
    Ryn::PackedHeap::GSContext().Free(text_.data_);
    text_.data_ = data;
    text_.size_ = text.size();
    return true;
}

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

GSString* GSString::Of(GSReference reference) {
    const GSScriptInstance* header = GSScriptInstance::Of(reference);
    if (!header || !header->owner || header->owner->kind != kString) return nullptr;
    return static_cast<GSString*>(header->owner);
}

}  // namespace GSRuntime
