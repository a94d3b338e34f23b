// The soup handle: inspection, typed getters through the converters, setters
// that replace a tag, structure, copying, printing and KUID collection.
// Loading and saving by file name live with the soup files.
#include "soup/SoupPtr.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_set>

#include "core/Diagnostics.h"
#include "ryn/DynamicBuffer.h"
#include "soup/Converters.h"
#include "soup/Stream.h"
#include "soup/TextSoup.h"

namespace {

constexpr uint32_t kPrintBufferSize = 512;

bool IsMissing(const MPPtr<ACSChunk>& node) {
    return !node || NoTag::Is(node.Get()) || node->GetType() == kTagNone;
}

Ryn::PString DecimalName(int32_t n) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", n);
    return Ryn::PString(text);
}

// The soup's text form, NUL-terminated, in a buffer with room for 512 bytes
// to start with.
void WriteTextForm(const SoupPtr& soup, Ryn::DynamicBuffer& buffer, uint32_t zeros) {
    TBuffer stream(&buffer, false);
    WriteTextSoup(soup, stream);
    const uint8_t nul[4] = {};
    stream.Write(nul, zeros);
}

}  // namespace

SoupPtr SoupPtr::FromChunk(const MPPtr<ACSChunk>& node) {
    if (IsMissing(node)) return SoupPtr();
    return SoupPtr(node);
}

// ---- Inspection ----

bool SoupPtr::IsNull() const { return IsMissing(root_); }

int32_t SoupPtr::CountTags() const { return root_ ? root_->CountTags() : 0; }

Ryn::PString SoupPtr::GetIndexedTagName(int32_t index) const {
    if (!root_) return Ryn::PString();
    Ryn::PString name;
    MPPtr<ACSChunk> node;
    if (!root_->GetTagAt(index, name, node)) return Ryn::PString();
    return name;
}

SoupPtr SoupPtr::GetIndexedSoup(int32_t index) const {
    if (!root_) return SoupPtr();
    Ryn::PString name;
    MPPtr<ACSChunk> node;
    root_->GetTagAt(index, name, node);
    if (!node || node->GetType() != kTagContainer) return SoupPtr();
    return SoupPtr(node);
}

bool SoupPtr::HasNamedTag(const Ryn::PString& name) const {
    if (!root_) return false;
    return !IsMissing(root_->GetNamedTag(name));
}

int32_t SoupPtr::GetNamedTagType(const Ryn::PString& name) const {
    if (!root_) return kTagNone;
    MPPtr<ACSChunk> node = root_->GetNamedTag(name);
    return IsMissing(node) ? kTagNone : node->GetType();
}

MPPtr<ACSRawDataCore> SoupPtr::GetNamedTagData(const Ryn::PString& name) const {
    if (!root_) return nullptr;
    MPPtr<ACSChunk> node = root_->GetNamedTag(name);
    if (IsMissing(node)) return nullptr;
    return ACSChunk::GetRawData(node.Get());
}

SoupPtr SoupPtr::GetNamedSoup(const Ryn::PString& name) const {
    if (!root_) return SoupPtr();
    MPPtr<ACSChunk> node = root_->GetNamedTag(name);
    if (!node || node->GetType() != kTagContainer) return SoupPtr();
    return SoupPtr(node);
}

Ryn::PString SoupPtr::GetUniqueTagName() const {
    for (int32_t n = 0;; ++n) {
        Ryn::PString name = DecimalName(n);
        if (!HasNamedTag(name)) return name;
    }
}

// ---- Typed getters ----

namespace {

// The named tag's bytes as the wanted type; null when missing or not convertible.
MPPtr<ACSRawDataCore> ConvertedTag(ACSChunk* root, const Ryn::PString& name, int32_t type) {
    if (!root) return nullptr;
    MPPtr<ACSChunk> node = root->GetNamedTag(name);
    if (IsMissing(node)) return nullptr;
    return ACSConverter::Convert(node->GetType(), ACSChunk::GetRawData(node.Get()), type);
}

bool HasSize(const MPPtr<ACSRawDataCore>& core, uint32_t size) { return core && core->Size() == size; }

// The characters before the first NUL.
std::string_view TextView(const uint8_t* bytes, uint32_t size) {
    if (!bytes || size == 0) return {};
    const char* chars = reinterpret_cast<const char*>(bytes);
    const void* nul = std::memchr(chars, 0, size);
    const size_t length = nul ? static_cast<size_t>(static_cast<const char*>(nul) - chars) : size;
    return {chars, length};
}

Ryn::PString TextOf(const MPPtr<ACSRawDataCore>& text) {
    if (!text) return Ryn::PString();
    return Ryn::PString(TextView(text->Data(), text->Size()));
}

}  // namespace

// A text tag's bytes as they stand; any other type through its converter.
Ryn::String SoupPtr::TextOfNode(const MPPtr<ACSChunk>& node) {
    if (IsMissing(node)) return Ryn::String();
    if (node->GetType() == kTagText) return Ryn::String(TextView(node->GetData(), node->GetDataSize()));
    std::string builtIn;
    if (BuiltInValueText(node->GetType(), node->GetData(), node->GetDataSize(), builtIn))
        return Ryn::String(std::move(builtIn));
    const MPPtr<ACSRawDataCore> text =
        ACSConverter::Convert(node->GetType(), ACSChunk::GetRawData(node.Get()), kTagText);
    if (!text) return Ryn::String();
    return Ryn::String(TextView(text->Data(), text->Size()));
}

Ryn::PString SoupPtr::GetNamedTag(const Ryn::PString& name) const {
    return TextOf(ConvertedTag(root_.Get(), name, kTagText));
}

Ryn::PString SoupPtr::GetIndexedTag(int32_t index) const {
    if (!root_) return Ryn::PString();
    Ryn::PString name;
    MPPtr<ACSChunk> node;
    if (!root_->GetTagAt(index, name, node) || IsMissing(node)) return Ryn::PString();
    return TextOf(ACSConverter::Convert(node->GetType(), ACSChunk::GetRawData(node.Get()), kTagText));
}

Ryn::String SoupPtr::GetNamedTagText(const Ryn::PString& name) const {
    if (!root_) return Ryn::String();
    return TextOfNode(root_->GetNamedTag(name));
}

Ryn::String SoupPtr::GetIndexedTagText(int32_t index) const {
    if (!root_) return Ryn::String();
    Ryn::PString name;
    MPPtr<ACSChunk> node;
    if (!root_->GetTagAt(index, name, node)) return Ryn::String();
    return TextOfNode(node);
}

int32_t SoupPtr::GetNamedTagAsInt(const Ryn::PString& name, int32_t def) const {
    if (!root_) return def;
    // The hot getter: a lent node costs no reference.
    MPPtr<ACSChunk> held;
    ACSChunk* node = root_->LendNamedTag(name);
    if (!node) {
        held = root_->GetNamedTag(name);
        node = held.Get();
    }
    // NoTag is untyped too.
    const int32_t type = node ? node->GetType() : kTagNone;
    if (type == kTagNone) return def;
    // An int tag is read in place: no borrowed core, no converter.
    if (type == kTagInts) {
        const uint8_t* data = node->GetData();
        if (!data || node->GetDataSize() != 4) return def;
        int32_t v;
        std::memcpy(&v, data, 4);
        return v;
    }
    MPPtr<ACSRawDataCore> value = ACSConverter::Convert(type, ACSChunk::GetRawData(node), kTagInts);
    if (!HasSize(value, 4)) return def;
    int32_t v;
    std::memcpy(&v, value->Data(), 4);
    return v;
}

bool SoupPtr::GetNamedTagAsBool(const Ryn::PString& name, bool def) const {
    return GetNamedTagAsInt(name, def ? 1 : 0) != 0;
}

float SoupPtr::GetNamedTagAsFloat(const Ryn::PString& name, float def) const {
    MPPtr<ACSRawDataCore> value = ConvertedTag(root_.Get(), name, kTagFloats);
    if (!HasSize(value, 4)) return def;
    float v;
    std::memcpy(&v, value->Data(), 4);
    return v;
}

KUID SoupPtr::GetNamedTagAsKUID(const Ryn::PString& name, const KUID& def) const {
    MPPtr<ACSRawDataCore> value = ConvertedTag(root_.Get(), name, kTagKUID);
    if (!HasSize(value, KUID::kSoupBytes)) return def;
    return KUID::FromSoupBytes(value->Data());
}

// ---- Setters: remove, then create through the root and append (a fixed-size
// value: the root moves the tag to the end, rewriting a node none else sees) ----

namespace {

void AppendTag(ACSChunk* root, const Ryn::PString& name, int32_t type, MPPtr<ACSRawDataCore> core) {
    MPPtr<ACSChunk> node = root->CreateTag(type, core);
    root->AddTag(name, node);
}

}  // namespace

void SoupPtr::SetNamedTag(const Ryn::PString& name, int32_t value) {
    EnsureSoup();
    root_->SetNamedValue(name, kTagInts, &value, 4);
}

void SoupPtr::SetNamedTag(const Ryn::PString& name, bool value) { SetNamedTag(name, int32_t(value ? 1 : 0)); }

void SoupPtr::SetNamedTag(const Ryn::PString& name, float value) {
    EnsureSoup();
    root_->SetNamedValue(name, kTagFloats, &value, 4);
}

void SoupPtr::SetNamedTag(const Ryn::PString& name, const std::vector<float>& values) {
    EnsureSoup();
    RemoveNamedTag(name);
    if (values.empty()) return;
    // A byte count must fit a core's 32-bit size.
    const size_t count = std::min<size_t>(values.size(), UINT32_MAX / 4);
    AppendTag(root_.Get(), name, kTagFloats, ACSRawDataCore::CreateCopy(uint32_t(count * 4), values.data()));
}

void SoupPtr::SetNamedTag(const Ryn::PString& name, const char* text) {
    SetNamedTag(name, std::string_view(text ? text : ""));
}

void SoupPtr::SetNamedTag(const Ryn::PString& name, std::string_view text) {
    EnsureSoup();
    RemoveNamedTag(name);
    MPPtr<ACSRawDataCore> core;
    if (!text.empty()) {
        const uint32_t length = uint32_t(std::min<size_t>(text.size(), UINT32_MAX - 1));
        uint8_t* bytes = new uint8_t[length + 1];
        std::memcpy(bytes, text.data(), length);
        bytes[length] = 0;
        core = ACSRawDataCore::Create(length + 1, bytes);
    }
    AppendTag(root_.Get(), name, kTagText, core);
}

void SoupPtr::SetNamedTag(const Ryn::PString& name, const KUID& kuid) {
    EnsureSoup();
    uint8_t bytes[KUID::kSoupBytes];
    kuid.ToSoupBytes(bytes);
    root_->SetNamedValue(name, kTagKUID, bytes, sizeof bytes);
}

void SoupPtr::SetNamedUntypedTag(const Ryn::PString& name) {
    EnsureSoup();
    RemoveNamedTag(name);
    AppendTag(root_.Get(), name, kTagNone, nullptr);
}

// ---- Structure ----

void SoupPtr::EnsureSoup() {
    if (!root_) root_ = MakeMP<TDBContainerTag>();
}

SoupPtr SoupPtr::GetSoup() {
    EnsureSoup();
    return *this;
}

void SoupPtr::SetNamedSoup(const Ryn::PString& name, SoupPtr& sub) {
    EnsureSoup();
    sub.EnsureSoup();
    RemoveNamedTag(name);
    root_->AddTag(name, sub.root_);
}

void SoupPtr::RemoveNamedTag(const Ryn::PString& name) {
    if (!root_) return;
    // By name where the container allows it: removing by node would take the
    // first entry of a sub-soup shared under several names, not this one.
    if (auto* container = dynamic_cast<TDBContainerTag*>(root_.Get())) {
        container->RemoveNamedEntry(name);
        return;
    }
    MPPtr<ACSChunk> node = root_->FindNamedTag(name);
    if (!node || NoTag::Is(node.Get())) return;
    root_->RemoveTag(node.Get());
}

void SoupPtr::Clear() { root_.Release(); }

void SoupPtr::Copy(const SoupPtr& source) {
    // Onto itself (or onto a handle of the same soup) the content is kept.
    if (root_ && root_ == source.root_) return;
    const MPPtr<ACSChunk> from = source.root_;
    root_ = MakeMP<TDBContainerTag>();
    ACSChunk::CopyTree(root_.Get(), from.Get());
}

// ---- Printing ----

void SoupPtr::Log() const {
    Ryn::DynamicBuffer buffer(kPrintBufferSize);
    WriteTextForm(*this, buffer, 4);
    LogPrintf("%s", reinterpret_cast<const char*>(buffer.Data()));
}

void SoupPtr::Print() const {
    Ryn::DynamicBuffer buffer(kPrintBufferSize);
    WriteTextForm(*this, buffer, 1);
    const char* text = reinterpret_cast<const char*>(buffer.Data());
    std::fwrite(text, 1, std::strlen(text), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// ---- Camera floats and KUID collection ----

bool GetCameraFloats(const SoupPtr& soup, std::vector<float>& values) {
    values.clear();
    MPPtr<ACSRawDataCore> floats = ConvertedTag(soup.GetRoot(), Ryn::PString("camera"), kTagFloats);
    if (!floats) return false;
    const uint32_t count = floats->Size() / 4;
    values.resize(count);
    if (count > 0) std::memcpy(values.data(), floats->Data(), size_t(count) * 4);
    return count > 0;
}

namespace {

// Tag names are interned: one name, one node.
struct TagNameHash {
    size_t operator()(const Ryn::PString& name) const noexcept { return std::hash<const void*>()(name.Node()); }
};
using TagNames = std::unordered_set<Ryn::PString, TagNameHash>;

// Calls `visit` (name, node) for each tag of the container in order whose
// name no earlier tag has: a later one would be looked up as the first.
template <class Visit>
void ForEachFirstNamedTag(ACSChunk* container, Visit&& visit) {
    if (!container) return;
    TagNames seen;
    const int32_t count = container->CountTags();
    for (int32_t i = 0; i < count; ++i) {
        Ryn::PString name;
        MPPtr<ACSChunk> node;
        if (!container->GetTagAt(i, name, node) || !seen.insert(name).second || IsMissing(node)) continue;
        visit(node);
    }
}

// The node's value as a KUID through the converters; null when it is none.
KUID NodeAsKUID(ACSChunk* node) {
    const MPPtr<ACSRawDataCore> value =
        ACSConverter::Convert(node->GetType(), ACSChunk::GetRawData(node), kTagKUID);
    return HasSize(value, KUID::kSoupBytes) ? KUID::FromSoupBytes(value->Data()) : NullKUID;
}

// A text tag's KUID, parsed strictly from the text up to its first NUL.
KUID TextAsKUID(ACSChunk* node, std::string& scratch) {
    const char* chars = reinterpret_cast<const char*>(node->GetData());
    const size_t size = chars ? node->GetDataSize() : 0;
    const void* nul = size ? std::memchr(chars, 0, size) : nullptr;
    scratch.assign(chars ? chars : "", nul ? size_t(static_cast<const char*>(nul) - chars) : size);
    return KUID::Parse(scratch.c_str(), true);
}

void CollectReferencedFrom(ACSChunk* container, KUIDListSet& set, std::string& scratch) {
    ForEachFirstNamedTag(container, [&](const MPPtr<ACSChunk>& node) {
        switch (node->GetType()) {
            case kTagText:
                set.Add(TextAsKUID(node.Get(), scratch));
                break;
            case kTagKUID:
                set.Add(NodeAsKUID(node.Get()));
                break;
            case kTagContainer:
                CollectReferencedFrom(node.Get(), set, scratch);
                break;
            default:
                break;
        }
    });
}

}  // namespace

void CollectReferencedKUIDs(const SoupPtr& soup, KUIDListSet& set) {
    std::string scratch;
    CollectReferencedFrom(soup.GetRoot(), set, scratch);
}

void CollectReferencedKUIDs(const SoupPtr& soup, KUIDList& list) {
    KUIDListSet set(list);
    CollectReferencedKUIDs(soup, set);
}

void CollectSoupKUIDs(const SoupPtr& soup, KUIDListSet& set) {
    ForEachFirstNamedTag(soup.GetRoot(), [&](const MPPtr<ACSChunk>& node) { set.Add(NodeAsKUID(node.Get())); });
}

void CollectSoupKUIDs(const SoupPtr& soup, KUIDList& list) {
    KUIDListSet set(list);
    CollectSoupKUIDs(soup, set);
}

SoupPtr MakeKUIDListSoup(KUIDList& list) {
    SoupPtr soup;
    soup.EnsureSoup();
    ACSChunk* root = soup.GetRoot();
    uint8_t bytes[KUID::kSoupBytes];
    int32_t n = 0;
    for (auto it = list.Begin(); !it.IsEnd(); it.Next()) {
        if (*it.Get() == NullKUID) continue;
        it.Get()->ToSoupBytes(bytes);
        // Each name is new: appended without the setter's search for an old one.
        AppendTag(root, DecimalName(n++), kTagKUID, ACSRawDataCore::CreateCopy(sizeof bytes, bytes));
    }
    return soup;
}
