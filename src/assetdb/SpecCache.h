// Asset specs and the process-wide cache of them. The asset-database client
// creates the cache when it starts and destroys it when it stops; specs are
// made through factories chosen by the asset's kind, found by KUID, retired
// when they stop being valid, and deleted only by Purge and Shutdown.
// The script specs (KorvexBaseSpec) live above this library: start-up hands
// their constructor in through SetPlainSpecConstructor.
#pragma once
#include <cstdint>

#include "core/BlockList.h"
#include "core/SafePointer.h"
#include "ryn/PString.h"
#include "ryn/RefCount.h"
#include "ryn/String.h"
#include "ryn/Sync.h"
#include "soup/KUID.h"
#include "soup/SoupPtr.h"

class KorvexResourceDatabase;

// One asset's in-memory record.
class PlovendrikSpec : public SafePointerTarget<PlovendrikSpec> {
public:
    // Opens (or shares) the archive's resource database when an archive is named.
    PlovendrikSpec(const Ryn::PString& archive, const Ryn::String& folderRoot, const Ryn::String& folderName,
                   const KUID& kuid, const SoupPtr& config);
    // Gives the database back, leaves the cache and nulls the safe pointers.
    virtual ~PlovendrikSpec();
    PlovendrikSpec(const PlovendrikSpec&) = delete;
    PlovendrikSpec& operator=(const PlovendrikSpec&) = delete;

    virtual void Activate() { active_ = true; }
    virtual bool StaysValid() { return true; }
    virtual void OnStillValid() {}

    void AddReference() { references_.Increment(); }
    int32_t ReleaseReference() { return references_.Decrement(); }
    int32_t GetReferenceCount() const { return references_.Get(); }

    const KUID& GetKUID() const { return kuid_; }
    bool HasNullIdentity() const { return flags_ & kNullIdentity; }
    bool IsValid() const { return flags_ & kValid; }
    bool IsActive() const { return active_; }
    // Set by the client's lookup on the spec's first lookup; true when it was clear.
    bool TakeFirstUse() {
        if (firstUse_) return false;
        firstUse_ = true;
        return true;
    }

    const Ryn::PString& GetArchiveName() const { return archive_; }
    const Ryn::String& GetFolderRoot() const { return folderRoot_; }
    const Ryn::String& GetFolderName() const { return folderName_; }
    // Root joined with name.
    Ryn::String GetFolder() const;
    // Root / name / file.
    Ryn::String GetAssetPath(const char* fileName) const;
    const Ryn::String& GetAssetFileName() const { return assetFileName_; }
    const Ryn::PString& GetKind() const { return kind_; }
    KorvexResourceDatabase* GetResourceDatabase() const { return database_; }

    // The configuration soup (a shared handle; null when none).
    SoupPtr GetConfig() const { return config_; }
    // `<kuid...> "Name"`, for log lines.
    Ryn::PString GetDescription() const;

protected:
    Ryn::String assetFileName_;
    Ryn::PString kind_;

private:
    friend class SpecCache;
    static constexpr uint8_t kNullIdentity = 1;
    static constexpr uint8_t kValid = 2;

    KUID kuid_;
    uint8_t flags_ = 0;
    Ryn::PString archive_;
    Ryn::String folderRoot_;
    Ryn::String folderName_;
    KorvexResourceDatabase* database_ = nullptr;
    SoupPtr config_;
    Ryn::ProtectedLong references_{0};
    bool firstUse_ = false;
    bool active_ = false;
};

// Makes specs of one kind (its name, ignoring case) or, as the cache's
// default factory, of any kind no other factory claims.
class PVSpecFactory {
public:
    explicit PVSpecFactory(const Ryn::PString& name) : name_(name) {}
    // Leaves the current cache's factory list.
    virtual ~PVSpecFactory();
    PVSpecFactory(const PVSpecFactory&) = delete;
    PVSpecFactory& operator=(const PVSpecFactory&) = delete;

    virtual PlovendrikSpec* Create(const Ryn::PString& archive, const Ryn::String& folderRoot,
                                   const Ryn::String& folderName, const KUID& kuid, const SoupPtr& config) = 0;
    const Ryn::PString& GetName() const { return name_; }

private:
    Ryn::PString name_;
};

// What CreateSpec builds when no factory answers: the script spec, which
// lives above this library. Without one set, nothing is created.
using PlainSpecConstructor = PlovendrikSpec* (*)(const Ryn::PString& archive, const Ryn::String& folderRoot,
                                                 const Ryn::String& folderName, const KUID& kuid,
                                                 const SoupPtr& config);
void SetPlainSpecConstructor(PlainSpecConstructor constructor);

class SpecCache {
public:
    static constexpr uint32_t kBuckets = 4093;
    static uint32_t BucketOf(const KUID& kuid);

    // Becomes the current cache.
    SpecCache();
    // Shuts down as Shutdown does, then stops being the current cache.
    ~SpecCache();
    SpecCache(const SpecCache&) = delete;
    SpecCache& operator=(const SpecCache&) = delete;

    // The cache the client holds; null while the client is stopped.
    static SpecCache* Current();

    // The first spec created for the KUID and not retired, with one added
    // reference; null for the null and the reserved KUID.
    PlovendrikSpec* FindSpec(const KUID& kuid);
    // A new spec from the factory of the configuration's kind, else the
    // default factory, else the plain constructor; one reference for the
    // caller. A spec of the same KUID already cached stays first.
    PlovendrikSpec* CreateSpec(const Ryn::PString& archive, const Ryn::String& folderRoot,
                               const Ryn::String& folderName, const KUID& kuid, const SoupPtr& config);
    // Checks the spec's validity; an invalid one leaves the table for the
    // stale list, its holders keeping it until Shutdown.
    void RetireSpec(PlovendrikSpec* spec);
    // Deletes the live specs nothing references; true when one went.
    bool Purge();
    // Deletes the stale specs nobody holds and purges; logs what stays.
    void Shutdown();

    // Takes the factory (made with Ryn::Alloc::New); Shutdown deletes it.
    void AddFactory(PVSpecFactory* factory);
    // The factory the script step sets for its own compile; null removes it.
    void SetDefaultFactory(PVSpecFactory* factory);
    PVSpecFactory* GetDefaultFactory() const { return defaultFactory_; }

    int32_t CountLive();
    int32_t CountStale();

private:
    friend class PlovendrikSpec;
    friend class PVSpecFactory;
    using SpecList = BlockList<PlovendrikSpec*, 13>;

    void Register(PlovendrikSpec* spec);
    void Unregister(PlovendrikSpec* spec);
    static void Remove(SpecList& list, PlovendrikSpec* spec);

    SpecList live_;
    SpecList stale_;
    BlockList<PVSpecFactory*, 13> factories_;
    SpecList* table_ = nullptr;  // kBuckets lists
    int32_t entries_ = 0;
    PVSpecFactory* defaultFactory_ = nullptr;
};

// `<kuid...> "Name"` of the asset (its name asked of the daemon).
Ryn::PString DescriptionOf(const KUID& kuid);

// The spec with one reference less; a null spec is ignored. The pointer is cleared.
void ReleaseAssetSpec(PlovendrikSpec*& spec);
// Holds the source in the target and releases what the target held.
void AssignAssetSpec(PlovendrikSpec*& target, PlovendrikSpec* source);
