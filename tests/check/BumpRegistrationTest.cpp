// Start-up's registration of the translucent-geometry caches, the dummy
// materials and their shared chunks in a render kernel of the test's own,
// and their release at shutdown.
#include <fstream>
#include <memory>
#include <sstream>

#include "check/CheckFixture.h"
#include "ryn/RenderingCaches.h"
#include "ryn/Log.h"
#include "ryn/Options.h"
#include "ryn/RenderKernel.h"

namespace {
using namespace checktest;

// Runs DataManager::RegisterKorvexBumpVertexType on a kernel owned by the fixture, then compares
// object counts, reference counts and log lines. SetUp opens the log and hands over two cache
// makers before Register is called; a test provokes a failure by leaving out AddProgramKinds, by
// making lookups fail or by clearing the makers. RegistrationLines closes the log in order to read
// it, so it belongs after the registration under test. The release in TearDown comes while the
// kernel is still alive, since members are destroyed after it.
const char* const kProgramKinds[] = {"tbumptex", "tbumpenv", "tonetexnoalpha", "tbumpgloss", "tglossrust", "nofogtex"};

Ryn::UId Id(const char* text) {
    Ryn::UId id;
    // ASSERT_TRUE would not compile here: it returns without a value, and this function has one to
    // return.
    EXPECT_TRUE(Ryn::UId::FromText(text, &id));
    return id;
}

class BumpRegistrationTest : public CheckTest {
protected:
    void SetUp() override {
        CheckTest::SetUp();
        log_ = (root_ / "log.txt").string();
        Ryn::Log::Init(Ryn::Options("-LogFile=" + log_));
        DUZIri::SetTranslucentCacheMakers(
            []() -> Ryn::RenderingCache* { return new Ryn::AlphaBlendCache; },
            []() -> Ryn::RenderingCache* {
                return new Ryn::RenderingCache(Id("C3B95E27-41A8-4D7C-8F16-5A0E2B7D9C64"),
                                               Ryn::PString("AlphaBlendCacheUnsorted"), 55.0f);
            });
    }
    void TearDown() override {
        ReleaseKorvexBumpVertexTypes();
        Ryn::Log::Shutdown();
        // The makers are set through a free function and outlive the fixture, so they are cleared
        // for the next test.
        DUZIri::SetTranslucentCacheMakers(nullptr, nullptr);
        CheckTest::TearDown();
    }
    void AddProgramKinds() {
        for (const char* kind : kProgramKinds)
            kernel.GetMaterialManager()->RegisterKind(
                kind, [](Ryn::MaterialManager& m, const Ryn::PString& k) { return new Ryn::Material(&m, k); });
    }
    // Creates the data manager as well, so a test that registers a second time goes through
    // Instance() instead of calling this again.
    void Register() {
        DUZIri::DataManager& data = StartDataManager();
        EngineObjects engine;
        engine.renderKernel = &kernel;
        data.SetUpScene(engine);
        data.RegisterKorvexBumpVertexType();
    }
    std::vector<std::string> RegistrationLines() {
        Ryn::Log::Shutdown();  // closes the file: what was written is there
        std::ifstream in(log_);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            const size_t at = line.find("RegisterKorvexBumpVertexType> ");
            // The marker is 28 letters plus "> ", 30 characters in all; the cut drops it and
            // whatever the log puts before it, leaving for example "Unable to load 'm.notex'".
            if (at != std::string::npos) lines.push_back(line.substr(at + 30));
        }
        return lines;
    }
    // The dummy material of the kind with a reference of the test's own.
    using Reference = std::unique_ptr<Ryn::Material, void (*)(Ryn::Material*)>;
    // The lookup adds a reference that the deleter gives back. In
    // Dummy("gloss")->GetReferenceCount() the temporary lives until the end of the full
    // expression, so the count read includes it.
    Reference Dummy(const char* kind) {
        Ryn::Material* material = nullptr;
        kernel.GetMaterialManager()->Lookup(std::string("KorvexDummyLoad.m.") + kind, &material);
        return Reference(material, [](Ryn::Material* m) {
            if (m) m->ReleaseReference();
        });
    }

    std::string log_;
    Ryn::RenderKernel kernel{nullptr, 8.0f};
};

TEST_F(BumpRegistrationTest, AllKindsKnownLoadsEverythingQuietly) {
    AddProgramKinds();
    Register();
    EXPECT_EQ(RegistrationLines(), std::vector<std::string>{});
    Ryn::RenderingCacheManager& caches = *kernel.GetRenderingCacheManager();
    // One cache of the engine's and one from each of the two makers; the last test gets 1 without
    // the makers.
    EXPECT_EQ(caches.GetCount(), 3u);
    for (const char* name : {"AlphaBlendCache", "AlphaBlendCacheUnsorted", "UnsortedAlphaBlendCache"}) {
        Ryn::RenderingCache* cache = caches.Find(Ryn::PString(name));
        ASSERT_NE(cache, nullptr) << name;
        // The manager's, the registration's and this one.
        EXPECT_EQ(cache->GetReferenceCount(), 3);
        cache->ReleaseReference();
    }
    // Nine materials whose failure is merely logged plus the five whose failure ends the
    // registration.
    EXPECT_EQ(kernel.GetMaterialManager()->GetMaterialCount(), 14u);
    Ryn::Texture* shared = kernel.GetTextureManager()->GetSharedTexture(0);
    for (const char* kind : {"gloss", "reflect"}) {
        Reference material = Dummy(kind);
        ASSERT_NE(material, nullptr);
        EXPECT_EQ(material->GetTexture(9), shared) << kind;
        EXPECT_EQ(material->GetTextureWeight(9), 1.0f);
        EXPECT_EQ(material->GetReferenceCount(), 3);
    }
    // Only gloss and reflect, of the three looked at here, carry the shared texture in chunk 9.
    EXPECT_EQ(Dummy("onetex")->GetTexture(9), nullptr);

    // A second registration makes nothing more; the release gives back every
    // reference, and a release with nothing registered gives back nothing.
    DUZIri::DataManager::Instance()->RegisterKorvexBumpVertexType();
    EXPECT_EQ(caches.GetCount(), 3u);
    for (int release = 0; release < 2; ++release) {
        ReleaseKorvexBumpVertexTypes();
        // The first release takes the count from 3 to 2, the manager's reference and the one from
        // Dummy. The second round must leave it at 2 and not eat into the manager's.
        EXPECT_EQ(Dummy("tbumptex")->GetReferenceCount(), 2) << release;
        EXPECT_EQ(Dummy("gloss")->GetReferenceCount(), 2) << release;
        Ryn::RenderingCache* cache = caches.Find(Ryn::PString("AlphaBlendCache"));
        ASSERT_NE(cache, nullptr);
        EXPECT_EQ(cache->GetReferenceCount(), 2) << release;
        cache->ReleaseReference();
    }
}

TEST_F(BumpRegistrationTest, FailuresAmongTheLastFiveEndTheRegistration) {
    // Without the program's kinds: the first nine are only logged; "nofogtex"
    // is among the last five, so gloss and reflect are never set up.
    Register();
    EXPECT_EQ(RegistrationLines(),
              (std::vector<std::string>{"Unable to load 'm.tbumptex'", "Unable to load 'm.tbumpenv'",
                                        "Unable to load 'm.tonetexnoalpha'", "Unable to load 'm.tbumpgloss'",
                                        "Unable to load 'm.tglossrust'", "Unable to load 'm.nofogtex'"}));
    // The caches are all there although materials failed, so a missing kind does not hold them
    // back.
    EXPECT_EQ(kernel.GetRenderingCacheManager()->GetCount(), 3u);
    // tbumpcoltex to tglossrust's four built-in kinds, notex and onetex.
    EXPECT_EQ(kernel.GetMaterialManager()->GetMaterialCount(), 6u);
    EXPECT_EQ(Dummy("notex")->GetReferenceCount(), 3);
    // The count of six above has to be read first, because this lookup itself brings the gloss
    // material into being. Its empty chunk 9 shows that the registration never reached it.
    EXPECT_EQ(Dummy("gloss")->GetTexture(9), nullptr);
}

TEST_F(BumpRegistrationTest, ALoaderThatFailsLogsTheFirstNineAndTheFirstOfTheRest) {
    AddProgramKinds();
    kernel.GetMaterialManager()->SetLookupFails(true);
    Register();
    const std::vector<std::string> lines = RegistrationLines();
    // Nine failures are logged and passed over; the tenth, notex, is the first of the last five
    // and stops the run, so the remaining four leave no line.
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0], "Unable to load 'm.tbumptex'");
    EXPECT_EQ(lines[8], "Unable to load 'm.tglossrust'");
    EXPECT_EQ(lines[9], "Unable to load 'm.notex'");
    EXPECT_EQ(kernel.GetMaterialManager()->GetMaterialCount(), 0u);
}

TEST_F(BumpRegistrationTest, WithoutTheProgramsCacheMakersOnlyTheEnginesCacheIsMade) {
    // Undoes what SetUp handed over, which must happen before Register makes the caches.
    DUZIri::SetTranslucentCacheMakers(nullptr, nullptr);
    AddProgramKinds();
    Register();
    EXPECT_EQ(kernel.GetRenderingCacheManager()->GetCount(), 1u);
    EXPECT_EQ(RegistrationLines(), std::vector<std::string>{});
}

}  // namespace
