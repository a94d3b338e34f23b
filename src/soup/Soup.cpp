// Soup objects: value cores, the bare node and NoTag, the editable container
// and value node, and the deep copy of a tree.
#include "soup/Soup.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Created on first use (a function-local static is initialised once, even
// with threads) and never destroyed: references to it may be released by
// other static objects at exit.
ACSChunk* SharedNoTag() {
    static ACSChunk* const node = new ACSChunk;
    return node;
}

// Byte order of the names, unsigned, as strcmp compares; the empty name has
// no characters and so sorts first.
bool NameBefore(const TDBContainerTag::Entry& a, const TDBContainerTag::Entry& b) {
    return std::strcmp(a.name.c_str(), b.name.c_str()) < 0;
}

}  // namespace

// ---- ACSRawDataCore ----

MPPtr<ACSRawDataCore> ACSRawDataCore::Create(uint32_t size, uint8_t* buffer) {
    if (size == 0 || !buffer) {
        // The buffer was handed over, so it must not leak when refused.
        delete[] buffer;
        return nullptr;
    }
    MPPtr<ACSRawDataCore> core = MPPtr<ACSRawDataCore>::Adopt(new ACSRawDataCore);
    core->data_ = buffer;
    core->size_ = size;
    core->owns_ = true;
    return core;
}

MPPtr<ACSRawDataCore> ACSRawDataCore::CreateBorrowed(uint32_t size, const uint8_t* data,
                                                     const MPPtr<ACSChunk>& owner) {
    if (size == 0 || !data) return nullptr;
    MPPtr<ACSRawDataCore> core = MPPtr<ACSRawDataCore>::Adopt(new ACSRawDataCore);
    core->data_ = data;
    core->size_ = size;
    core->owns_ = false;
    core->owner_ = owner;
    return core;
}

MPPtr<ACSRawDataCore> ACSRawDataCore::CreateCopy(uint32_t size, const void* bytes) {
    if (size == 0 || !bytes) return nullptr;
    uint8_t* buffer = new uint8_t[size];
    std::memcpy(buffer, bytes, size);
    return Create(size, buffer);
}

ACSRawDataCore::~ACSRawDataCore() {
    if (owns_) delete[] data_;
}

// ---- ACSChunk: the bare node answers everything with an empty result ----

MPPtr<ACSChunk> ACSChunk::GetNamedTag(const Ryn::PString&) { return NoTag::Get(); }
MPPtr<ACSChunk> ACSChunk::FindNamedTag(const Ryn::PString&) { return NoTag::Get(); }
int32_t ACSChunk::CountTags() { return 0; }

bool ACSChunk::GetTagAt(int32_t, Ryn::PString& name, MPPtr<ACSChunk>& node) {
    name = Ryn::PString();
    node = NoTag::Get();
    return false;
}

void ACSChunk::SortTags() {}
void ACSChunk::SwapTags(ACSChunk*, ACSChunk*) {}
void ACSChunk::AddTag(const Ryn::PString&, const MPPtr<ACSChunk>&) {}
void ACSChunk::RemoveTag(ACSChunk*) {}
MPPtr<ACSChunk> ACSChunk::CreateTag(int32_t, const MPPtr<ACSRawDataCore>&) { return NoTag::Get(); }
const uint8_t* ACSChunk::GetData() { return nullptr; }
uint32_t ACSChunk::GetDataSize() { return 0; }
int32_t ACSChunk::GetType() { return kTagNone; }
void ACSChunk::SetData(int32_t, const MPPtr<ACSRawDataCore>&) {}

MPPtr<ACSRawDataCore> ACSChunk::GetRawData(ACSChunk* node) {
    if (!node) return nullptr;
    return ACSRawDataCore::CreateBorrowed(node->GetDataSize(), node->GetData(), MPPtr<ACSChunk>(node));
}

void ACSChunk::CopyTree(ACSChunk* target, ACSChunk* source) {
    // A tree copied onto itself would be emptied before it is read.
    if (!target || target == source || NoTag::Is(target)) return;
    // Emptying the target may drop the last other reference to the source.
    const MPPtr<ACSChunk> keep(source);

    if (source && source->GetType() != kTagNone) target->SetData(source->GetType(), GetRawData(source));

    Ryn::PString name;
    MPPtr<ACSChunk> node;
    for (int32_t i = target->CountTags() - 1; i >= 0; --i) {
        target->GetTagAt(i, name, node);
        if (node && !NoTag::Is(node.Get())) target->RemoveTag(node.Get());
    }
    if (!source) return;

    const int32_t count = source->CountTags();
    for (int32_t i = 0; i < count; ++i) {
        source->GetTagAt(i, name, node);
        if (!node) node = NoTag::Get();
        MPPtr<ACSChunk> copy = target->CreateTag(node->GetType(), nullptr);
        CopyTree(copy.Get(), node.Get());
        target->AddTag(name, copy);
    }
}

// ---- NoTag ----

MPPtr<ACSChunk> NoTag::Get() { return MPPtr<ACSChunk>(SharedNoTag()); }

bool NoTag::Is(const ACSChunk* node) { return node && node == SharedNoTag(); }

// ---- TDBContainerTag ----

MPPtr<ACSChunk> TDBContainerTag::GetNamedTag(const Ryn::PString& name) {
    for (auto it = entries_.Begin(); !it.IsEnd(); it.Next()) {
        if (it.Get()->name == name) return it.Get()->node;
    }
    return NoTag::Get();
}

MPPtr<ACSChunk> TDBContainerTag::FindNamedTag(const Ryn::PString& name) { return GetNamedTag(name); }

int32_t TDBContainerTag::CountTags() { return entries_.Count(); }

bool TDBContainerTag::GetTagAt(int32_t index, Ryn::PString& name, MPPtr<ACSChunk>& node) {
    const Entry* entry = entries_.At(index);  // null for a negative index too
    if (!entry) return ACSChunk::GetTagAt(index, name, node);
    name = entry->name;
    node = entry->node;
    return true;
}

void TDBContainerTag::SortTags() {
    if (entries_.Count() < 2) return;
    std::vector<Entry> sorted;
    for (auto it = entries_.Begin(); !it.IsEnd(); it.Next()) sorted.push_back(std::move(*it.Get()));
    std::sort(sorted.begin(), sorted.end(), NameBefore);
    size_t i = 0;
    for (auto it = entries_.Begin(); !it.IsEnd(); it.Next()) *it.Get() = std::move(sorted[i++]);
}

void TDBContainerTag::SwapTags(ACSChunk* a, ACSChunk* b) {
    Entry* entryA = nullptr;
    Entry* entryB = nullptr;
    for (auto it = entries_.Begin(); !it.IsEnd(); it.Next()) {
        ACSChunk* node = it.Get()->node.Get();
        if (node == a) entryA = it.Get();
        else if (node == b) entryB = it.Get();
    }
    if (!entryA || !entryB || entryA == entryB) return;
    std::swap(entryA->node, entryB->node);
}

void TDBContainerTag::AddTag(const Ryn::PString& name, const MPPtr<ACSChunk>& node) {
    if (!node) return;
    entries_.PushBack(Entry{name, node});
}

void TDBContainerTag::RemoveTag(ACSChunk* node) {
    for (auto it = entries_.Begin(); !it.IsEnd(); it.Next()) {
        if (it.Get()->node.Get() == node) {
            entries_.Erase(it);
            return;
        }
    }
}

bool TDBContainerTag::RemoveNamedEntry(const Ryn::PString& name) {
    for (auto it = entries_.Begin(); !it.IsEnd(); it.Next()) {
        if (it.Get()->name == name) {
            entries_.Erase(it);
            return true;
        }
    }
    return false;
}

MPPtr<ACSChunk> TDBContainerTag::CreateTag(int32_t type, const MPPtr<ACSRawDataCore>& core) {
    if (type == kTagContainer) return MakeMP<TDBContainerTag>();
    return MakeMP<TDBDataTag>(type, core);
}

// ---- TDBDataTag ----

const uint8_t* TDBDataTag::GetData() { return core_ ? core_->Data() : nullptr; }

uint32_t TDBDataTag::GetDataSize() { return core_ ? core_->Size() : 0; }

void TDBDataTag::SetData(int32_t type, const MPPtr<ACSRawDataCore>& core) {
    type_ = type;
    core_ = core;
}
