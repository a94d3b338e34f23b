// The KUID check against the real daemon of a temporary installation.
#include <gtest/gtest.h>

#include "assetdb/QelAssetInfo.h"
#include "assetdb/QelRequests.h"
#include "check/CheckFixture.h"
#include "check/CheckMessages.h"
#include "check/TagRules.h"
#include "support/ClientInstall.h"
#include "support/DaemonProcesses.h"

namespace {
using checktest::Findings;
using Strings = std::vector<std::string>;

// Runs DUZIri::CheckKUIDReference on a tag holding a KUID and compares the result with the
// findings the error handler has collected. The fixture brings up the handler and the data manager
// over the installation; Check builds a one-tag container per call and keeps it in config_ until
// the next call or the teardown. Expected texts come from DUZIri::CheckMessage, so the tests pin a
// message's id and arguments, not a fixed wording.
const KUID kCar(5, 40, 1);
const KUID kNotInstalled(5, 41, 0);

// The installation's own wording, whatever it is.
std::string Text(const char* id, std::initializer_list<DUZIri::MessageArg> args) {
    return DUZIri::CheckMessage(id, args).c_str();
}

class DaemonAssetLookup : public ClientInstallTest {
protected:
    void SetUp() override {
        ClientInstallTest::SetUp();
        CreateErrorHandler();
        DUZIri::DataManager::Create(tree.Root() + "/bin/TETData/");
    }
    void TearDown() override {
        // The container of the last Check is still alive here, and its tag would count in
        // LiveCount below.
        config_.reset();
        DUZIri::DataManager::Shutdown();
        DestroyErrorHandler();
        EXPECT_EQ(DUZIri::Tag::LiveCount(), 0);
        ClientInstallTest::TearDown();
    }
    bool Check(const KUID& kuid, const char* category, const char* name = "bogey") {
        config_ = std::make_unique<DUZIri::Container>();
        config_->name = Ryn::PString("traincar");
        DUZIri::Tag* tag = config_->CreateTag(0, *config_, Ryn::PString(name));
        tag->value = kuid.ToTagString().View();
        tag->category = Ryn::PString(category);
        config_->AddTag(tag);
        return DUZIri::CheckKUIDReference(*tag);
    }
    std::unique_ptr<DUZIri::Container> config_;
};

TEST_F(DaemonAssetLookup, AnInstalledAssetIsCheckedByItsCategories) {
    const std::string folder = tree.Root() + "/sources/car";
    WriteAssetFolder(folder, "kuid " + std::string(kCar.ToTagString().View()) +
                                 "\r\nusername Car\r\nkind traincar\r\ncategory-class \"BR\"\r\n");
    ASSERT_EQ(InstallFromFolder(Ryn::String(folder), nullptr, 0, nullptr, nullptr), kCar);
    QelAssetInfo info;
    ASSERT_TRUE(GetAssetInfo(kCar, info, kQelAssetInfoAll));
    const std::string categories = info.categoryList.Std();
    ASSERT_FALSE(categories.empty());
    // Categories may be separated by ';' or '|', so "BR;XY" gives "BR". Without a separator the
    // search yields npos and substr takes the whole text.
    const std::string first = categories.substr(0, categories.find_first_of(";|"));

    EXPECT_TRUE(Check(kCar, first.c_str()));
    EXPECT_EQ(Findings(), Strings{});
    EXPECT_FALSE(Check(kCar, "QQ"));
    EXPECT_EQ(Findings(), Strings{"E " + Text("$tet_val_missmatchcategory", {kCar.ToTagString(), "bogey"})});
    // Findings accumulate in the handler; without the clear, the error above would be in the next
    // list too.
    DUZIri::ErrorHandler::Instance()->Clear();
    // An unknown asset has no categories to compare with, so "QQ" costs a warning and the check
    // still passes.
    EXPECT_TRUE(Check(kNotInstalled, "QQ"));
    EXPECT_EQ(Findings(), Strings{"W " + Text("$tet_val_kuidnotindatabase", {kNotInstalled.ToTagString()})});
}

// The database holds an asset created for editing but has no local version
// of it: the warning says so, naming the KUID as written.
TEST_F(DaemonAssetLookup, AnAssetHeldButNotInstalledIsNamedAsWritten) {
    const KUID draft(5, 42, 0);
    QelAcquiredHandle created = QelRequestCreateAsset(draft, false, Ryn::String("Draft"));
    ASSERT_TRUE(created.handle.IsSet());
    // Guards the premise: if the draft resolved locally, the warning below would not be the one to
    // expect.
    ASSERT_EQ(ResolveKUIDLocal(draft), NullKUID);
    EXPECT_TRUE(Check(draft, "QQ"));
    EXPECT_EQ(Findings(), Strings{"W " + Text("$tet_val_asset_not_local", {draft.ToTagString()})});
    EXPECT_TRUE(QelRequestRevertAsset(created.handle, nullptr));
}

}  // namespace
