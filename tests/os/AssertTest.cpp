// A failed invariant names its place and condition, then ends the process.
#include "os/Assert.h"

#include <gtest/gtest.h>

namespace {

TEST(AssertDeathTest, FailedAssertionNamesPlaceAndCondition) {
    if (!os::kAssertsOn) GTEST_SKIP() << "assertions are compiled out in this build type";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const int workers = 0;
    EXPECT_DEATH(KORVEX_ASSERT(workers > 0), "AssertTest\\.cpp:[0-9]+: assertion failed: workers > 0");
}

}  // namespace
