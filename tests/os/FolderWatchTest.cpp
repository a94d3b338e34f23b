// Watching a folder and the path to it: every change that may alter what
// the path names or what the folder holds is reported, changes beside the
// path are not, and a watch that cannot be trusted reports a change.
#include "os/FolderWatch.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class FolderWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("korvex-folderwatch-test-" + std::to_string(getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "a" / "depot");
        Touch("a/depot/old.cdp");
    }
    void TearDown() override { fs::remove_all(root_); }

public:
    fs::path At(const std::string& relative) const { return root_ / relative; }
    void Touch(const std::string& relative) const { std::ofstream(At(relative)) << "x"; }
    std::string Depot() const { return At("a/depot").string(); }

private:
    fs::path root_;
};

struct Case {
    const char* what;
    std::function<void(FolderWatchTest&)> change;
    bool changed;
};

TEST_F(FolderWatchTest, EveryChangeOnThePathIsSeenAndNothingBesideIt) {
    const std::vector<Case> cases = {
        {"nothing happens", [](FolderWatchTest&) {}, false},
        {"a package is added", [](FolderWatchTest& t) { t.Touch("a/depot/new.cdp"); }, true},
        {"a package is removed", [](FolderWatchTest& t) { fs::remove(t.At("a/depot/old.cdp")); }, true},
        {"a package is renamed",
         [](FolderWatchTest& t) { fs::rename(t.At("a/depot/old.cdp"), t.At("a/depot/other.cdp")); }, true},
        {"a package is moved in",
         [](FolderWatchTest& t) {
             t.Touch("a/moved.cdp");
             fs::rename(t.At("a/moved.cdp"), t.At("a/depot/moved.cdp"));
         },
         true},
        {"the folder's times are set",
         [](FolderWatchTest& t) { fs::last_write_time(t.At("a/depot"), fs::file_time_type::clock::now()); }, true},
        {"the folder is removed", [](FolderWatchTest& t) { fs::remove_all(t.At("a/depot")); }, true},
        {"the folder is renamed away", [](FolderWatchTest& t) { fs::rename(t.At("a/depot"), t.At("a/gone")); }, true},
        {"another folder replaces it",
         [](FolderWatchTest& t) {
             fs::create_directories(t.At("a/fresh"));
             fs::remove_all(t.At("a/depot"));
             fs::rename(t.At("a/fresh"), t.At("a/depot"));
         },
         true},
        {"a parent is renamed", [](FolderWatchTest& t) { fs::rename(t.At("a"), t.At("b")); }, true},
        {"a parent is replaced",
         [](FolderWatchTest& t) {
             fs::rename(t.At("a"), t.At("b"));
             fs::create_directories(t.At("a/depot"));
         },
         true},
        {"a package is written to in place",
         [](FolderWatchTest& t) { std::ofstream(t.At("a/depot/old.cdp"), std::ios::app) << "more"; }, false},
        {"a file beside the folder is added", [](FolderWatchTest& t) { t.Touch("a/beside.txt"); }, false},
        {"a folder beside a parent is renamed",
         [](FolderWatchTest& t) {
             fs::create_directories(t.At("c"));
             fs::rename(t.At("c"), t.At("d"));
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        os::FolderWatch watch;
        ASSERT_TRUE(watch.Watch(Depot()));
        EXPECT_EQ(watch.Folder(), Depot());
        EXPECT_FALSE(watch.Changed());
        c.change(*this);
        EXPECT_EQ(watch.Changed(), c.changed);
        // A change stays reported until the next watch.
        if (c.changed) {
            EXPECT_TRUE(watch.Changed());
        }
        TearDown();
    }
}

// A folder that is not there yet is watched for at the deepest folder of
// its path that is.
TEST_F(FolderWatchTest, AFolderNotThereIsSeenWhenItComes) {
    fs::remove_all(At("a"));
    os::FolderWatch watch;
    ASSERT_TRUE(watch.Watch(Depot()));
    fs::create_directories(At("other/depot"));
    EXPECT_FALSE(watch.Changed());
    fs::create_directories(At("a"));
    EXPECT_TRUE(watch.Changed());

    ASSERT_TRUE(watch.Watch(Depot()));
    EXPECT_FALSE(watch.Changed());
    fs::create_directories(At("a/depot"));
    EXPECT_TRUE(watch.Changed());

    // A file where a folder of the path should be: its removal is seen.
    fs::remove_all(At("a"));
    Touch("a");
    ASSERT_TRUE(watch.Watch(Depot()));
    EXPECT_FALSE(watch.Changed());
    fs::remove(At("a"));
    EXPECT_TRUE(watch.Changed());
}

// A link's target is not watched, so a link on the path (or as the folder)
// refuses the watch; so does a relative path. Nothing watched reads as changed.
TEST_F(FolderWatchTest, WhatCannotBeWatchedIsRefused) {
    fs::create_directory_symlink(At("a"), At("link"));
    fs::create_directory_symlink(At("a/depot"), At("a/depotlink"));
    const std::vector<std::string> refused = {At("link/depot").string(), At("a/depotlink").string(),
                                              "relative/depot", "", At("a/../a/depot").string()};
    for (const std::string& path : refused) {
        SCOPED_TRACE(path);
        os::FolderWatch watch;
        EXPECT_FALSE(watch.Watch(path));
        EXPECT_TRUE(watch.Folder().empty());
        EXPECT_TRUE(watch.Changed());
    }
    os::FolderWatch watch;
    ASSERT_TRUE(watch.Watch(Depot()));
    watch.Stop();
    EXPECT_TRUE(watch.Changed());
}

// More events than the kernel queues, all beside the path: the lost ones
// might have been about the path, so the overflow reads as a change.
TEST_F(FolderWatchTest, AnOverflowedQueueIsAChange) {
    std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
    long limit = 0;
    if (!(limitFile >> limit) || limit <= 0 || limit > 200000) GTEST_SKIP() << "unknown event queue limit";
    os::FolderWatch watch;
    ASSERT_TRUE(watch.Watch(Depot()));
    // Each create and remove of a file beside the folder queues two events.
    for (long i = 0; i <= limit / 2; ++i) {
        const fs::path beside = At("a/beside-" + std::to_string(i));
        std::ofstream(beside).put('x');
        fs::remove(beside);
    }
    EXPECT_TRUE(watch.Changed());
}

// Writes to files in a folder above, more than the kernel queues, from two
// files so that the kernel cannot fold them into one event: none is about
// the path, so none is queued and nothing overflows.
TEST_F(FolderWatchTest, WritesToFilesAboveTheFolderQueueNothing) {
    std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
    long limit = 0;
    if (!(limitFile >> limit) || limit <= 0 || limit > 200000) GTEST_SKIP() << "unknown event queue limit";
    os::FolderWatch watch;
    ASSERT_TRUE(watch.Watch(Depot()));
    std::ofstream one(At("a/busy-one"));
    std::ofstream two(At("a/busy-two"));
    for (long i = 0; i <= limit; ++i) {
        one.put('x').flush();
        two.put('x').flush();
    }
    ASSERT_TRUE(one && two);
    EXPECT_FALSE(watch.Changed());
}

}  // namespace
