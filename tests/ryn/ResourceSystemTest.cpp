// Resource types chosen by extension, one resource per name and database,
// synchronous loading on the first lock.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ryn/Resource.h"

namespace {

class CountingResource : public Ryn::Resource {
public:
    // The result is what Load answers and completes what LoadComplete answers, so a test can make
    // either step fail by itself.
    CountingResource(const Ryn::PString& name, Ryn::ResourceDatabase* db, int result, bool completes)
        : Resource(name, db), result_(result), completes_(completes) {}
    int loads = 0;
    int unloads = 0;

protected:
    int Load() override {
        ++loads;
        return result_;
    }
    bool LoadComplete() override { return completes_; }
    void Unload() override { ++unloads; }

private:
    int result_;
    bool completes_;
};

class TestType : public Ryn::ResourceTypeBase {
public:
    TestType(const char* kind, int result = 0, bool completes = true)
        : ResourceTypeBase(kind, "B9E68EA1-56A3-4a6d-9D5D-C5C020F944E6"), result_(result), completes_(completes) {}
    int made = 0;
    Ryn::Resource* Create(const Ryn::PString& name, Ryn::ResourceDatabase* db) override {
        // Counts the resources really made; a request answered with an existing resource does not
        // come through here.
        ++made;
        return new CountingResource(name, db, result_, completes_);
    }

private:
    int result_;
    bool completes_;
};

// Registers a type and drops the caller's reference.
TestType* Register(Ryn::ResourceSystem& system, const char* extension, TestType* type) {
    EXPECT_TRUE(system.RegisterType(extension, type));
    // The system holds a reference of its own, so the returned pointer stays good after this
    // release, for as long as the system exists.
    type->ReleaseReference();
    return type;
}

}  // namespace

TEST(ResourceSystem, TypeByLongestExtensionInAnyCase) {
    Ryn::ResourceSystem system;
    TestType* lod = Register(system, ".lm", new TestType("korvex.lm"));
    TestType* lodText = Register(system, ".lm.txt", new TestType("korvex.lm.txt"));
    // Registered in capitals and found below by names in small letters: case is ignored on both
    // sides.
    TestType* mesh = Register(system, ".IM", new TestType("korvex.im"));
    auto* duplicate = new TestType("again");
    // ".im" clashes with ".IM", as extensions ignore case, and an empty extension is refused as
    // well. Neither attempt keeps a reference, so the count stays at 1.
    EXPECT_FALSE(system.RegisterType(".im", duplicate));
    EXPECT_FALSE(system.RegisterType("", duplicate));
    EXPECT_EQ(duplicate->GetReferenceCount(), 1);
    duplicate->ReleaseReference();

    struct Case {
        const char* name;
        Ryn::ResourceTypeBase* type;
    };
    // "body.LM.TXT" goes to the longer ".lm.txt". A longer ending such as ".lmx" does not match
    // ".lm", and "im" without its dot is no extension.
    const Case cases[] = {
        {"body.lm", lod},    {"body.LM.TXT", lodText}, {"shed.im", mesh}, {"SHED.Im", mesh},
        {"body.txt", nullptr}, {"body.lmx", nullptr},   {"im", nullptr},   {"", nullptr},
    };
    for (const Case& c : cases) EXPECT_EQ(system.FindType(c.name), c.type) << c.name;
    EXPECT_STREQ(mesh->GetKind(), "korvex.im");
    Ryn::UId common;
    ASSERT_TRUE(Ryn::UId::FromText(Ryn::kResourceTypeClassId, &common));
    EXPECT_TRUE(mesh->GetClassId() == common);
}

TEST(ResourceSystem, OneResourcePerNameAndDatabaseReleasedWhenUnused) {
    Ryn::ResourceSystem system;
    TestType* type = Register(system, ".im", new TestType("korvex.im"));
    // No file is ever found, yet resources are made: GetResource needs a type for the extension,
    // not a file. The two databases differ only in being separate objects.
    struct : Ryn::ResourceDatabase {
        bool FindFile(std::string_view, std::string*) const override { return false; }
    } first, second;

    Ryn::Resource* a = system.GetResource(Ryn::PString("shed.im"), &first);
    Ryn::Resource* again = system.GetResource(Ryn::PString("Shed.IM"), &first);
    Ryn::Resource* other = system.GetResource(Ryn::PString("shed.im"), &second);
    ASSERT_TRUE(a && other);
    EXPECT_EQ(a, again);
    EXPECT_NE(a, other);
    // Three requests made two resources, since the second differs from the first only in case.
    EXPECT_EQ(type->made, 2);
    EXPECT_EQ(a->GetDatabase(), &first);
    // No type is registered for ".tga", so there is nothing to make the resource with; an empty
    // name has no extension at all.
    EXPECT_EQ(system.GetResource(Ryn::PString("shed.tga"), &first), nullptr);
    EXPECT_EQ(system.GetResource(Ryn::PString(), &first), nullptr);

    EXPECT_EQ(system.ReleaseUnused(), 0);
    a->ReleaseReference();
    // a and again are one resource with two references, and both must go before ReleaseUnused
    // frees it.
    again->ReleaseReference();
    EXPECT_EQ(system.ReleaseUnused(), 1);
    EXPECT_EQ(system.GetResourceCount(), 1u);
    other->ReleaseReference();
    EXPECT_EQ(system.ReleaseUnused(), 1);
    EXPECT_EQ(system.GetResourceCount(), 0u);
}

// A closed database's resources leave the system and find no more files
// through it; their holders keep them.
TEST(ResourceSystem, ForgetsTheResourcesOfAClosedDatabase) {
    // Declared before the databases so that it outlives them and can still react when they close.
    Ryn::ResourceSystem system;
    Register(system, ".im", new TestType("korvex.im"));
    struct Database : Ryn::ResourceDatabase {
        bool FindFile(std::string_view, std::string*) const override { return false; }
    };
    auto first = std::make_unique<Database>();
    Database kept;
    Ryn::Resource* held = system.GetResource(Ryn::PString("shed.im"), first.get());
    Ryn::Resource* other = system.GetResource(Ryn::PString("shed.im"), &kept);
    ASSERT_TRUE(held && other);
    first.reset();
    // The resource outlives its database, so its pointer must be cleared, or it would point to a
    // destroyed object.
    EXPECT_EQ(held->GetDatabase(), nullptr);
    EXPECT_EQ(other->GetDatabase(), &kept);
    EXPECT_EQ(system.GetResourceCount(), 1u);

    auto later = std::make_unique<Database>();
    Ryn::Resource* fresh = system.GetResource(Ryn::PString("shed.im"), later.get());
    // held is still alive, so a new resource cannot have its address. The check therefore holds
    // even if the later database sits where the first one was.
    EXPECT_NE(fresh, held);
    EXPECT_EQ(fresh->GetDatabase(), later.get());
    for (Ryn::Resource* r : {held, other, fresh}) r->ReleaseReference();
}

TEST(Resource, FirstLockLoadsSynchronouslyOnce) {
    struct Case {
        int loadResult;
        bool completes;
        int answer;
        bool loaded;
        int unloads;
    };
    // A load result of 2 is passed on as the answer, while a load that returns 0 but does not
    // complete is answered with 1. Both failures unload once; success does not unload.
    const Case cases[] = {{0, true, 0, true, 0}, {2, true, 2, false, 1}, {0, false, 1, false, 1}};
    for (const Case& c : cases) {
        auto* resource = new CountingResource(Ryn::PString("x.im"), nullptr, c.loadResult, c.completes);
        EXPECT_FALSE(resource->IsLoaded());
        EXPECT_EQ(resource->Lock(), c.answer);
        EXPECT_EQ(resource->IsLoaded(), c.loaded);
        // The second lock repeats the first answer without loading again, after a failure too.
        EXPECT_EQ(resource->Lock(), c.answer);
        EXPECT_EQ(resource->loads, 1);
        EXPECT_EQ(resource->unloads, c.unloads);
        // Failed locks are counted as well, so each Lock needs its Unlock whatever it answered.
        EXPECT_EQ(resource->GetLockCount(), 2);
        resource->Unlock();
        resource->Unlock();
        EXPECT_EQ(resource->GetLockCount(), 0);
        resource->ReleaseReference();
    }
}
