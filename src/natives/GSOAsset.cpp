#include "natives/GSOAsset.h"

#include <map>
#include <tuple>

#include "assetdb/QelRequests.h"
#include "assetdb/SpecCache.h"
#include "natives/KorvexBaseSpec.h"
#include "natives/NativeParams.h"
#include "ryn/Assert.h"

// Every live Asset object, newest at the head; main thread only, as scripts.
class AssetObjectList {
public:
    static GSOAsset* Find(const GSRuntime::GSContext* context, const KUID& kuid) {
        for (GSOAsset* object = head_; object; object = object->next_) {
            if (object->home_ == context && object->kuid_ == kuid) return object;
        }
        return nullptr;
    }
    static void Link(GSOAsset* object) {
        KORVEX_ASSERT(!object->listed_);
        object->previous_ = nullptr;
        object->next_ = head_;
        if (head_) head_->previous_ = object;
        head_ = object;
        if (!tail_) tail_ = object;
        object->listed_ = true;
    }
    static void Unlink(GSOAsset* object) {
        if (!object->listed_) return;
        (object->previous_ ? object->previous_->next_ : head_) = object->next_;
        (object->next_ ? object->next_->previous_ : tail_) = object->previous_;
        object->previous_ = object->next_ = nullptr;
        object->listed_ = false;
    }

private:
    static inline GSOAsset* head_ = nullptr;
    static inline GSOAsset* tail_ = nullptr;
};

namespace {

struct KUIDOrder {
    bool operator()(const KUID& a, const KUID& b) const {
        return std::tie(a.userId, a.contentId, a.version) < std::tie(b.userId, b.contentId, b.version);
    }
};

// Requested KUID -> the KUID the database keeps it under, for the process's
// life; a null resolution is remembered too.
std::map<KUID, KUID, KUIDOrder>& Resolutions() {
    static std::map<KUID, KUID, KUIDOrder> resolutions;
    return resolutions;
}

GSOAsset* Share(GSOAsset* object) {
    // An object leaves the list before its instance is gone.
    KORVEX_ASSERT(object->reference != nullptr);
    GSRuntime::AddRef(object->reference);
    return object;
}

}  // namespace

GSOAsset* GSOAsset::GetOrCreate(GSRuntime::GSContext* context, const KUID& requested) {
    if (requested == NullKUID) return nullptr;
    KUID kuid = requested;
    const auto cached = Resolutions().find(requested);
    if (cached != Resolutions().end()) {
        kuid = cached->second;
        if (kuid == NullKUID) return nullptr;
    }
    if (GSOAsset* found = AssetObjectList::Find(context, kuid)) return Share(found);
    if (cached == Resolutions().end()) {
        const KUID resolved = ResolveKUIDLocal(kuid);
        if (resolved != kuid) Resolutions().emplace(kuid, resolved);
        if (resolved == NullKUID) return nullptr;
        kuid = resolved;
        if (GSOAsset* found = AssetObjectList::Find(context, kuid)) return Share(found);
    }
    GSOAsset* object = MakeNativeObject<GSOAsset>(ScriptClassRecord::Asset, context, kuid, context);
    if (!object) return nullptr;
    AssetObjectList::Link(object);
    // The starting count stays with the object until its context is swept.
    return Share(object);
}

void GSOAsset::Push(GSRuntime::GSStack* stack, GSRuntime::GSContext* context, const KUID& kuid) {
    PushNewObject(stack, GetOrCreate(context, kuid));
}

GSOAsset::~GSOAsset() {
    config_ = SoupPtr();
    AssetObjectList::Unlink(this);
    if (spec_) {
        PlovendrikSpec* held = spec_;
        spec_ = nullptr;
        ReleaseAssetSpec(held);
    }
}
