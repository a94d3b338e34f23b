// Materials and the material manager of the null render kernel.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ryn/Material.h"
#include "ryn/Resource.h"
#include "ryn/Texture.h"
#include "support/TextureBytes.h"

namespace {

// A compiled texture file, made once for
// the run: the texture manager loads only textures that read.
const std::string& TextureFilePath() {
    // The static is initialised by one call of the lambda, so later callers, on other threads too,
    // get the same finished file.
    static const std::string path = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "Korvex-MaterialTest-XXXXXX").string();
        // mkdtemp replaces the X characters inside the string's own buffer, so from here on the
        // pattern holds the real folder name. If it fails, the path stays empty for the whole run.
        if (!mkdtemp(pattern.data())) return std::string();
        // The folder goes with the process; the path string may be gone by then.
        static const std::string* folder = new std::string(pattern);
        // atexit takes a plain function pointer, so the lambda can't capture anything and reaches
        // the folder through its static pointer. The error_code overload keeps a failed removal
        // from throwing out of the exit handler.
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(*folder, ignored);
        });
        const std::string file = pattern + "/body.texture";
        texbytes::WriteFile(file, texbytes::CompiledTexture());
        return file;
    }();
    return path;
}

// Maps resource names to real paths by exact text. A miss returns false and leaves realPath
// untouched.
class MapDatabase : public Ryn::ResourceDatabase {
public:
    std::map<std::string, std::string> files;
    bool FindFile(std::string_view name, std::string* realPath) const override {
        auto found = files.find(std::string(name));
        if (found == files.end()) return false;
        *realPath = found->second;
        return true;
    }
};

class MaterialManagerTest : public ::testing::Test {
protected:
    // Declared before the manager, which is given its address: members are destroyed in reverse
    // order, so the textures outlive the materials' manager. Each test gets a new pair, so the
    // counts start from nothing.
    Ryn::TextureManager textures;
    Ryn::MaterialManager manager{&textures};
};

// Releases a looked-up material at the end of a scope.
struct Held {
    // Null until a lookup fills it, so a failed lookup leaves nothing to release. A Held local to
    // a test body is gone before the fixture's managers are.
    Ryn::Material* material = nullptr;
    ~Held() {
        if (material) material->ReleaseReference();
    }
};

}  // namespace

// The kind is what follows the last ".m.", in lower case: "a*b*glass.m.notex.m.Reflect" gives
// "reflect", not "notex". A name without that marker, with nothing after it, or with a trailing
// space gives 3 and no material. The name itself keeps its case, as the GetName check shows.
TEST_F(MaterialManagerTest, KindIsTheTextAfterTheLastDotMInAnyCase) {
    struct Case {
        const char* name;
        int result;
        const char* kind;
    };
    const Case cases[] = {
        {"owner*folder*body.m.onetex", 0, "onetex"},
        {"owner*folder*BODY.M.ONETEX", 0, "onetex"},
        {"a*b*glass.m.notex.m.Reflect", 0, "reflect"},
        {"a*b*x.m.gloss", 0, "gloss"},
        {"a*b*x.m.tbumpcoltex", 0, "tbumpcoltex"},
        {"a*b*x.m.tbumpglosscol", 0, "tbumpglosscol"},
        {"a*b*x.m.tgroundonetex", 0, "tgroundonetex"},
        {"a*b*x.m.TGroundOneTexVS", 0, "tgroundonetexvs"},
        {"a*b*x.m.notex", 0, "notex"},
        {"a*b*x.m.tbumpgloss", 3, ""},  // a plug-in kind, not registered here
        {"a*b*x.m.", 3, ""},
        {"a*b*x.onetex", 3, ""},
        {"a*b*x.m.onetex ", 3, ""},
        {"", 3, ""},
    };
    for (const Case& c : cases) {
        Held held;
        EXPECT_EQ(manager.Lookup(c.name, &held.material), c.result) << c.name;
        if (c.result != 0) {
            EXPECT_EQ(held.material, nullptr) << c.name;
            continue;
        }
        // A failed ASSERT returns from the test, so the lines below never dereference a null
        // material.
        ASSERT_TRUE(held.material) << c.name;
        EXPECT_EQ(held.material->GetKind().View(), c.kind) << c.name;
        EXPECT_EQ(held.material->GetName().View(), c.name);
    }
}

// Three lookups of two names leave two materials. Each successful lookup hands out a reference of
// its own, which is why first and again both release the same object.
TEST_F(MaterialManagerTest, OneMaterialPerDecoratedName) {
    Held first, again, other;
    ASSERT_EQ(manager.Lookup("o*f*body.m.onetex", &first.material), 0);
    ASSERT_EQ(manager.Lookup("o*f*body.m.onetex", &again.material), 0);
    ASSERT_EQ(manager.Lookup("o*f*wheel.m.onetex", &other.material), 0);
    EXPECT_EQ(first.material, again.material);
    EXPECT_NE(first.material, other.material);
    EXPECT_EQ(manager.GetMaterialCount(), 2u);
}

TEST_F(MaterialManagerTest, RegisteredKindsAndFailingFactories) {
    // Counts the runs of the factory: the second lookup of the same name must find the first
    // material and not make another.
    int made = 0;
    manager.RegisterKind("TBumpGloss", [&](Ryn::MaterialManager& m, const Ryn::PString& kind) {
        ++made;
        return new Ryn::Material(&m, kind);
    });
    manager.RegisterKind("tmpfx", [](Ryn::MaterialManager&, const Ryn::PString&) -> Ryn::Material* { return nullptr; });
    EXPECT_TRUE(manager.HasKind("tbumpgloss"));
    EXPECT_TRUE(manager.HasKind("ONETEX"));
    EXPECT_FALSE(manager.HasKind("tbumpenv"));

    Held bump, bumpAgain, failed;
    EXPECT_EQ(manager.Lookup("o*f*x.m.tbumpgloss", &bump.material), 0);
    EXPECT_EQ(manager.Lookup("o*f*x.m.tbumpgloss", &bumpAgain.material), 0);
    EXPECT_EQ(made, 1);
    // A registered kind whose factory returns null ends like an unknown kind, with 3 and a null
    // pointer, and the failed name isn't counted among the materials.
    EXPECT_EQ(manager.Lookup("o*f*x.m.tmpfx", &failed.material), 3);
    EXPECT_EQ(failed.material, nullptr);
    EXPECT_EQ(manager.GetMaterialCount(), 1u);
}

TEST_F(MaterialManagerTest, TextureSlotsLoadThroughTheTextureManager) {
    MapDatabase db;
    db.files["o/body.texture"] = TextureFilePath();
    Held held;
    ASSERT_EQ(manager.Lookup("o*f*body.m.onetex", &held.material), 0);
    Ryn::Material& m = *held.material;

    // The database turns the resource name into a file path, and the texture reports that path,
    // not the name it was asked for by.
    EXPECT_EQ(m.SetTexture(0, &db, Ryn::PString("o/body.texture"), 0.5f), Ryn::kMaterialOk);
    Ryn::Texture* body = m.GetTexture(0);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->GetPath(), TextureFilePath());
    EXPECT_EQ(m.GetTextureWeight(0), 0.5f);
    EXPECT_EQ(textures.GetTextureCount(), 1u);

    // A missing file keeps the slot as it was.
    EXPECT_EQ(m.SetTexture(0, &db, Ryn::PString("o/none.texture"), 1.0f), Ryn::kMaterialTextureNotFound);
    EXPECT_EQ(m.GetTexture(0), body);
    EXPECT_EQ(m.GetTextureWeight(0), 0.5f);
    // The name would resolve through db, so the null database alone makes this one fail.
    EXPECT_EQ(m.SetTexture(0, nullptr, Ryn::PString("o/body.texture"), 1.0f), Ryn::kMaterialTextureNotFound);

    struct SlotCase {
        int slot;
        bool withTexture;
        int result;
    };
    // Slots 0 to 9 exist, so 9 is the last accepted and 10 and -1 fall just outside. Slot 1 is in
    // range but gets a null texture, which is refused as well and leaves it empty.
    const SlotCase slots[] = {{8, true, 0}, {9, true, 0}, {10, true, 3}, {-1, true, 3}, {1, false, 3}};
    Ryn::Texture* shared = textures.GetSharedTexture(0);
    for (const SlotCase& c : slots) {
        EXPECT_EQ(m.SetTexture(c.slot, c.withTexture ? shared : nullptr, 2.0f), c.result) << c.slot;
        if (c.result == 0) {
            EXPECT_EQ(m.GetTexture(c.slot), shared) << c.slot;
        }
    }
    EXPECT_EQ(m.GetTexture(10), nullptr);
    EXPECT_EQ(m.GetTexture(1), nullptr);
    // The file can be loaded, so the result here comes from the slot number and differs from the
    // one for a missing texture.
    EXPECT_EQ(m.SetTexture(12, &db, Ryn::PString("o/body.texture"), 1.0f), Ryn::kMaterialUnknown);

    // The slot holds its own reference: the manager's release keeps it.
    EXPECT_EQ(textures.ReleaseUnused(), 0);
    // One reference is the texture manager's and one is slot 0's. The material's GetTexture added
    // none, so body is a borrowed pointer and must not be released here.
    EXPECT_EQ(body->GetReferenceCount(), 2);
}

TEST_F(MaterialManagerTest, DuplicateTextureCopiesASlotsTextureAndRefusesSlotsOutsideTheArray) {
    Held held;
    ASSERT_EQ(manager.Lookup("o*f*dup.m.onetex", &held.material), 0);
    Ryn::Material& m = *held.material;
    // Every slot filled, so whatever lies past the array is not all zero.
    auto* texture = new Ryn::Texture(Ryn::PString("body"), "/x/body.texture");
    // The weight grows with the slot number, so the later weight check can tell the bump slot's
    // own value from a neighbour's.
    for (int slot = Ryn::kMaterialTextureSlots - 1; slot >= 0; --slot)
        ASSERT_EQ(m.SetTexture(slot, texture, 0.25f * static_cast<float>(slot)), Ryn::kMaterialOk);
    for (int slot : {-1, Ryn::kMaterialTextureSlots, 12, 1000})
        EXPECT_EQ(m.DuplicateTexture(slot), Ryn::kMaterialUnknown) << slot;

    EXPECT_EQ(m.DuplicateTexture(Ryn::kBumpTextureSlot), Ryn::kMaterialOk);
    // The slot now holds a new texture object with the same name and path, while its weight stays
    // as it was.
    Ryn::Texture* copy = m.GetTexture(Ryn::kBumpTextureSlot);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, texture);
    EXPECT_EQ(copy->GetName(), texture->GetName());
    EXPECT_EQ(copy->GetPath(), texture->GetPath());
    EXPECT_EQ(m.GetTextureWeight(Ryn::kBumpTextureSlot), 0.25f * Ryn::kBumpTextureSlot);
    // Only the slot refers to the copy.
    EXPECT_EQ(copy->GetReferenceCount(), 1);
    // Gives up the reference that came with new. It is held until here because the copy is
    // compared with this texture above.
    texture->ReleaseReference();
}

TEST_F(MaterialManagerTest, EqualityCloneAndSettings) {
    Held a, b;
    ASSERT_EQ(manager.Lookup("o*f*a.m.onetex", &a.material), 0);
    ASSERT_EQ(manager.Lookup("o*f*b.m.onetex", &b.material), 0);
    EXPECT_TRUE(a.material->Equals(*b.material));  // names do not count

    Ryn::DisplayMaterial display;
    display.diffuse = {0.5f, 0.25f, 1.0f, 1.0f};
    display.power = 10.0f;
    a.material->SetDisplayMaterialProperties(display);
    a.material->SetFlags(1);
    a.material->SetFloat(2.0f);
    a.material->SetProperty("RustAge", "0.5");
    a.material->SetProperty("Env", "1");
    // Setting a name again replaces its value in place: the count stays 2 and Env is still at
    // index 1.
    a.material->SetProperty("RustAge", "0.75");
    a.material->SetTexture(9, textures.GetSharedTexture(0), 0.3f);
    a.material->SetLoadState(Ryn::MaterialLoadState::kLoaded);
    EXPECT_EQ(a.material->GetNumProperties(), 2);
    ASSERT_TRUE(a.material->FindProperty("RustAge"));
    EXPECT_EQ(*a.material->FindProperty("RustAge"), "0.75");
    EXPECT_EQ(a.material->GetProperty(1)->first, "Env");
    EXPECT_EQ(a.material->GetProperty(2), nullptr);
    // Property names are matched by exact case, unlike kinds.
    EXPECT_EQ(a.material->FindProperty("rustage"), nullptr);

    Held copy;
    // The clone comes with a reference for the caller, which Held releases. It shares the texture
    // pointer with the original and has no name, yet still equals it.
    copy.material = a.material->Clone();
    EXPECT_TRUE(copy.material->Equals(*a.material));
    EXPECT_TRUE(copy.material->GetName().IsEmpty());
    EXPECT_EQ(copy.material->GetLoadState(), Ryn::MaterialLoadState::kLoaded);
    EXPECT_EQ(copy.material->GetTexture(9), textures.GetSharedTexture(0));

    // Each difference on its own breaks equality.
    using Change = void (*)(Ryn::Material&);
    // These lambdas capture nothing, so they convert to the plain function pointer type and can
    // share an array. The index printed on failure tells which change went unnoticed.
    const Change changes[] = {
        [](Ryn::Material& m) { m.SetFlags(3); },
        [](Ryn::Material& m) { m.SetFloat(1.0f); },
        [](Ryn::Material& m) { m.SetProperty("Env", "0"); },
        [](Ryn::Material& m) { m.SetProperty("New", ""); },
        [](Ryn::Material& m) {
            Ryn::DisplayMaterial d = m.GetDisplayMaterial();
            d.specular.a = 0.5f;
            m.SetDisplayMaterialProperties(d);
        },
        [](Ryn::Material& m) { m.SetTexture(9, m.GetTexture(9), 0.4f); },
    };
    for (size_t i = 0; i < std::size(changes); ++i) {
        Held changed;
        // A new clone for each change, so one difference can't hide behind an earlier one.
        changed.material = a.material->Clone();
        changes[i](*changed.material);
        EXPECT_FALSE(changed.material->Equals(*a.material)) << i;
    }
    // Compared with b, which still has its initial settings, so that the kind is what sets them
    // apart.
    Ryn::Material otherKind(&manager, Ryn::PString("notex"));
    EXPECT_FALSE(otherKind.Equals(*b.material));
}

// Materials themselves are set up by one thread; the managers are shared.
TEST_F(MaterialManagerTest, ThreadsLookingUpTheSameNamesShareOneMaterialEach) {
    MapDatabase db;
    db.files["t.texture"] = TextureFilePath();
    const char* names[] = {"o*f*a.m.onetex", "o*f*b.m.gloss", "o*f*c.m.NOTEX"};
    std::vector<std::thread> threads;
    // One list per thread, so the threads write them without a lock; they are read only after the
    // joins.
    std::vector<Ryn::Material*> seen[8];
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                Ryn::Material* m = nullptr;
                if (manager.Lookup(names[round % 3], &m) != 0) continue;
                if (Ryn::Texture* texture = textures.GetTexture(&db, Ryn::PString("t.texture"))) texture->ReleaseReference();
                // The first three rounds go through the three names in order, so the lists of all
                // threads can be compared element by element.
                if (round < 3) seen[t].push_back(m);
                // The pointer kept in seen no longer owns a reference. It stays usable because the
                // manager keeps its own, the single one counted at the end.
                m->ReleaseReference();
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(manager.GetMaterialCount(), 3u);
    EXPECT_EQ(textures.GetTextureCount(), 1u);
    EXPECT_EQ(textures.ReleaseUnused(), 1);  // only the manager held it
    for (int t = 1; t < 8; ++t) EXPECT_EQ(seen[t], seen[0]) << t;
    for (Ryn::Material* m : seen[0]) EXPECT_EQ(m->GetReferenceCount(), 1);
}
