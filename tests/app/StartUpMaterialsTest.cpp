// Start-up of the real program: the translucent-geometry caches and every
// dummy material load, so the engine log has nothing to say about them.
#include <gtest/gtest.h>

#include <string>

#include "support/InstallTree.h"

namespace {

TEST(StartUpMaterials, EveryDummyMaterialLoads) {
    InstallTree tree;
    RunResult r = tree.Run({"echo", "x", "-rynlog", "-noqelclient"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The log reached standard output at all.
    EXPECT_NE(r.out.find("x -rynlog -noqelclient \n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("RegisterKorvexBumpVertexType>"), std::string::npos) << r.out;
}

}  // namespace
