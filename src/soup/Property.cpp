// Properties, the asset-id property, the counted property pointer and the
// property stream form used inside serialised results logs.
#include "soup/Property.h"

#include <utility>

#include "ryn/Alloc.h"
#include "soup/Stream.h"

// Holds named values behind a counted pointer and passes them through a stream as a type code, a
// name and a text. Assigning to, attaching to or releasing a KorvexPropertyPtr goes through
// Replace, which takes over one reference and gives up the former one; copies first obtain theirs
// through AddRefOf. Reading rebuilds an asset id by parsing the text that GetText produced when
// writing, so the two forms have to agree.
IdentifiableType::~IdentifiableType() = default;

// ---- KorvexProperty ----

KorvexProperty::KorvexProperty(const Ryn::PString& name) : name_(name) {}

KorvexProperty::~KorvexProperty() = default;

void KorvexProperty::SetText(const char*) {}

Ryn::PString KorvexProperty::GetText() const { return Ryn::PString(); }

// Does nothing here, so a kind that doesn't override it is not freed when a pointer drops it.
void KorvexProperty::Release() {}

// ---- KorvexPropertyAssetID ----

KorvexPropertyAssetID::KorvexPropertyAssetID(const Ryn::PString& name, const KUID& kuid)
    : KorvexPropertyRefCounted(name), value_(kuid) {}

void KorvexPropertyAssetID::SetText(const char* text) { value_ = KUID::Parse(text, false); }

Ryn::PString KorvexPropertyAssetID::GetText() const { return value_.ToTagString(); }

KorvexProperty* KorvexPropertyAssetID::AddRef() {
    AddReference();
    return this;
}

void KorvexPropertyAssetID::Release() { ReleaseReference(); }

// ---- KorvexPropertyPtr ----

namespace {
// Callers store what AddRef returns, not the argument; null passes through uncounted.
KorvexProperty* AddRefOf(KorvexProperty* property) { return property ? property->AddRef() : nullptr; }
}  // namespace

KorvexPropertyPtr::KorvexPropertyPtr(const KorvexPropertyPtr& other) : property_(AddRefOf(other.property_)) {}

KorvexPropertyPtr::KorvexPropertyPtr(KorvexPropertyPtr&& other) noexcept
    : property_(std::exchange(other.property_, nullptr)) {}

KorvexPropertyPtr& KorvexPropertyPtr::operator=(const KorvexPropertyPtr& other) {
    // The new reference is taken first, so assigning a pointer to itself is safe.
    Replace(AddRefOf(other.property_));
    return *this;
}

KorvexPropertyPtr& KorvexPropertyPtr::operator=(KorvexPropertyPtr&& other) noexcept {
    // The source is emptied as its reference moves over, so no count changes for the moved
    // property.
    if (this != &other) Replace(std::exchange(other.property_, nullptr));
    return *this;
}

KorvexPropertyPtr::~KorvexPropertyPtr() { Release(); }

Ryn::PString KorvexPropertyPtr::GetText() const {
    return property_ ? property_->GetText() : Ryn::PString();
}

// Adds no reference: the caller hands over one it owns. The new pointer is stored before the old
// property is released, so code run by that release already sees the new value.
void KorvexPropertyPtr::Replace(KorvexProperty* property) {
    KorvexProperty* old = std::exchange(property_, property);
    if (old) old->Release();
}

void KorvexPropertyPtr::Attach(KorvexProperty* property) { Replace(property); }

// Unlike Attach, takes a reference of its own and leaves the caller's untouched.
void KorvexPropertyPtr::FromAssetID(KorvexPropertyAssetID* property) { Replace(AddRefOf(property)); }

void KorvexPropertyPtr::Release() { Replace(nullptr); }

void KorvexPropertyPtr::Clear() { Replace(nullptr); }

// ---- Stream form ----

void WriteKorvexProperty(TStream& stream, const KorvexPropertyPtr& property) {
    KorvexProperty* p = property.Get();
    if (!p) {
        // An empty pointer is the type code alone, with no strings after it; the reader stops at
        // the same point.
        stream.WriteInt32(kPropertyTypeNone);
        return;
    }
    stream.WriteInt32(p->GetType());
    stream.WriteString(p->GetName());
    stream.WriteString(p->GetText());
}

void ReadKorvexProperty(TStream& stream, KorvexPropertyPtr& property) {
    // Emptied first, so each early return below leaves the pointer null rather than holding its
    // former property.
    property.Release();
    int32_t type;
    stream.ReadInt32(type, kPropertyTypeNone);  // a short read records error 4
    if (type == kPropertyTypeNone) return;
    Ryn::PString name;
    Ryn::PString text;
    stream.ReadString(name);
    stream.ReadString(text);
    // Only asset ids are known; other kinds are read over.
    if (type != kPropertyTypeAssetID) return;
    property.Attach(Ryn::Alloc::New<KorvexPropertyAssetID>(name, KUID::Parse(text.c_str(), false)));
}
