// The host's side of the native plug-ins: the loader with the test plug-ins
// (accepted or refused), plug-in names, the callbacks given to the native
// interface, a plug-in built by the C compiler against an installation, and
// what the library exports.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "CapturedLog.h"
#include "natives/NativePlugins.h"
#include "os/Process.h"
#include "support/InstallTree.h"
#include "support/TestPaths.h"

namespace fs = std::filesystem;

namespace {

// The test plug-ins: built beside the test programs.
fs::path BuiltPlugins() {
    std::string program;
    EXPECT_TRUE(os::GetProgramPath(&program));
    return fs::path(program).parent_path() / "kni-plugins";
}

// A plugins folder of its own, holding copies of the test plug-ins.
class NativePluginsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "korvex-plugins-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        folder_ = root_ + "/plugins";
        fs::create_directories(folder_);
        for (const fs::directory_entry& e : fs::directory_iterator(BuiltPlugins()))
            fs::copy_file(e.path(), folder_ + "/" + e.path().filename().string());
        iface_ = CreateNativeInterface();
        ASSERT_NE(iface_, 0u);
    }
    void TearDown() override {
        KNIRelease(iface_);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // The text the plug-in's function gives, or "<null>" for no string.
    static std::string Call(KNIObject plugin, const char* function) {
        const KNIObject name = KNIAllocString(function);
        const KNIObject result = KNICallLibraryFunction(plugin, name, 0);
        KNIRelease(name);
        const char* text = KNIGetObjectClass(result) == KNI_CLASS_STRING ? KNIGetStringText(result) : nullptr;
        const std::string copy = text ? text : "<null>";
        KNIRelease(result);
        return copy;
    }

    CapturedLog log_;
    std::string root_;
    std::string folder_;
    KNIObject iface_ = 0;
};

TEST_F(NativePluginsTest, EchoIsAcceptedAndInitialisedOnce) {
    const KNIObject echo = LoadNativePluginFrom(folder_, "echo", iface_);
    ASSERT_NE(echo, 0u);
    EXPECT_EQ(KNIGetObjectClass(echo), KNI_CLASS_LIBRARY);
    EXPECT_EQ(Call(echo, "InitCount"), "1");
    EXPECT_EQ(Call(echo, "Echo"), "Echo");
    KNIRelease(echo);
}

TEST_F(NativePluginsTest, PluginWhoseFunctionsReturnAnArrayIsAccepted) {
    const KNIObject plugin = LoadNativePluginFrom(folder_, "array_result", iface_);
    ASSERT_NE(plugin, 0u);
    const KNIObject name = KNIAllocString("Anything");
    const KNIObject result = KNICallLibraryFunction(plugin, name, 0);
    EXPECT_EQ(KNIGetObjectClass(result), KNI_CLASS_ARRAY);
    for (KNIObject o : {result, name, plugin}) KNIRelease(o);
}

TEST_F(NativePluginsTest, EntryPointsGivingNoLiveLibraryAreNoPlugin) {
    const char* refused[] = {"no_entry", "null_entry", "string_entry", "invented_entry", "released_entry",
                             "missing"};
    for (const char* name : refused) {
        SCOPED_TRACE(name);
        EXPECT_EQ(LoadNativePluginFrom(folder_, name, iface_), 0u);
    }
}

TEST_F(NativePluginsTest, EntryPointGivingBackTheInterfaceLeavesItToTheHost) {
    EXPECT_EQ(LoadNativePluginFrom(folder_, "interface_entry", iface_), 0u);
    EXPECT_EQ(KNIGetObjectClass(iface_), KNI_CLASS_INTERFACE);
}

TEST_F(NativePluginsTest, NamesThatAreNoBareFileNameAreRefused) {
    // Each would reach a real echo plug-in if the name were used as a path.
    fs::copy_file(folder_ + "/echo.so", root_ + "/echo.so");
    fs::copy_file(folder_ + "/echo.so", folder_ + "/.echo.so");
    fs::create_directories(folder_ + "/sub");
    fs::copy_file(folder_ + "/echo.so", folder_ + "/sub/echo.so");
    fs::copy_file(folder_ + "/echo.so", folder_ + "/echo so.so");
    const std::string absolute = root_ + "/echo";
    const char* names[] = {"../echo", "sub/echo", ".echo", "echo so", "sub\\echo", "", absolute.c_str()};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(IsNativePluginName(name));
        EXPECT_EQ(LoadNativePluginFrom(folder_, name, iface_), 0u);
    }
    for (const char* good : {"echo", "Echo_2-x", "a.b", "A"}) EXPECT_TRUE(IsNativePluginName(good)) << good;
}

TEST_F(NativePluginsTest, LinkInThePluginsFolderIsRefused) {
    fs::create_symlink(folder_ + "/echo.so", folder_ + "/linked.so");
    EXPECT_EQ(LoadNativePluginFrom(folder_, "linked", iface_), 0u);
}

TEST_F(NativePluginsTest, AllocatorAlignsForAnyTypeAndKeepsTheTotal) {
    const size_t before = NativePluginBytesInUse();
    std::vector<void*> blocks;
    for (size_t n : {size_t(0), size_t(1), size_t(3), size_t(17), size_t(1000)}) {
        void* p = NativePluginAlloc(n);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t), 0u) << n;
        blocks.push_back(p);
    }
    EXPECT_EQ(NativePluginBytesInUse(), before + 1021);
    for (void* p : blocks) NativePluginFree(p);
    NativePluginFree(nullptr);
    EXPECT_EQ(NativePluginBytesInUse(), before);
    EXPECT_EQ(NativePluginAlloc(SIZE_MAX), nullptr);

    // The library's objects take their memory through it.
    const KNIObject s = KNIAllocString("twelve bytes");
    EXPECT_EQ(NativePluginBytesInUse(), before + 13);
    KNIRelease(s);
    EXPECT_EQ(NativePluginBytesInUse(), before);
}

TEST_F(NativePluginsTest, LibraryErrorsReachTheScriptLog) {
    KNIRelease(0x7FF00002u);
    ASSERT_EQ(log_.lines.size(), 1u);
    EXPECT_EQ(log_.lines[0], "KNIRelease> invalid object 0x7ff00002");
    // The text passes as an argument, never as the format.
    log_.lines.clear();
    const KNIObject percent = KNIAllocString("100%s %n");
    NativePluginLog(percent);
    KNIRelease(percent);
    ASSERT_EQ(log_.lines.size(), 1u);
    EXPECT_EQ(log_.lines[0], "100%s %n");
}

// Where the dynamic loader finds the native-interface library for the
// program or shared object at the path; empty when it does not.
std::string ResolvedLibrary(const std::string& path) {
    const RunResult ldd = RunProgram("/usr/bin/ldd", {path}, "/");
    const std::string key = "libkorvexnativeinterface.so => ";
    const size_t at = ldd.out.find(key);
    if (at == std::string::npos) return "";
    const size_t start = at + key.size();
    const std::string found = ldd.out.substr(start, ldd.out.find(' ', start) - start);
    std::error_code ec;
    return fs::canonical(found, ec).string();
}

// The installation's own command for a plug-in, run by the C compiler.
TEST(NativePluginInstallTest, PluginBuiltAgainstAnInstallationLoads) {
    InstallTree tree;
    const std::string plugins = tree.Bin() + "/plugins";
    fs::create_directories(plugins);
    fs::copy_file(fs::path(testpaths::kSourceDir) / "tests/kni/plugins/echo.c", tree.Root() + "/echo.c");
    const RunResult cc = RunProgram("/usr/bin/cc",
                                    {"-shared", "-fPIC", "echo.c", "-I" + tree.Root() + "/include",
                                     "-L" + tree.Bin(), "-lkorvexnativeinterface", "-Wl,-rpath,$ORIGIN/..", "-o",
                                     plugins + "/echo.so"},
                                    tree.Root());
    ASSERT_EQ(cc.status, 0) << cc.err;

    // Its RUNPATH finds the installation's library, not the build's.
    const std::string installed = tree.Bin() + "/libkorvexnativeinterface.so";
    EXPECT_EQ(ResolvedLibrary(plugins + "/echo.so"), installed);
    // And the installed korvexutil finds the library beside it.
    EXPECT_EQ(ResolvedLibrary(tree.Korvexutil()), installed);

    const KNIObject iface = CreateNativeInterface();
    const KNIObject echo = LoadNativePluginFrom(plugins, "echo", iface);
    ASSERT_NE(echo, 0u);
    const KNIObject name = KNIAllocString("Hello");
    const KNIObject result = KNICallLibraryFunction(echo, name, 0);
    EXPECT_STREQ(KNIGetStringText(result), "Hello");
    for (KNIObject o : {result, name, echo, iface}) KNIRelease(o);
}

// The built program looks for its libraries beside itself and nowhere else:
// no build folder, and no empty entry, which the loader reads as the
// folder the program was started from.
TEST(NativePluginInstallTest, TheBuiltProgramsRunPathIsItsOwnFolderAlone) {
    const RunResult readelf = RunProgram("/usr/bin/readelf", {"-d", testpaths::kKorvexutil}, "/");
    ASSERT_EQ(readelf.status, 0) << readelf.err;
    EXPECT_NE(readelf.out.find("Library runpath: [$ORIGIN]"), std::string::npos) << readelf.out;
    EXPECT_EQ(readelf.out.find("Library rpath:"), std::string::npos) << readelf.out;
}

TEST(NativeInterfaceExportsTest, LibraryExportsTheNineCallsAndNothingElseOfOurs) {
    const std::string library =
        (fs::path(testpaths::kKorvexutil).parent_path() / "libkorvexnativeinterface.so").string();
    const RunResult nm = RunProgram("/usr/bin/nm", {"-D", "--defined-only", library}, "/");
    ASSERT_EQ(nm.status, 0) << nm.err;
    std::set<std::string> exported;
    std::istringstream lines(nm.out);
    std::string address, type, name;
    while (lines >> address >> type >> name)
        if (name.rfind("__", 0) != 0) exported.insert(name);  // the toolchain's own start with "__"
    const std::set<std::string> nine{"KNIAllocArray",      "KNIAllocString",         "KNISetArrayElement",
                                     "KNIRelease",         "KNICallLibraryFunction", "KNIGetObjectClass",
                                     "KNIGetStringText",   "KNICreateInterface",     "KNIAllocLibrary"};
    EXPECT_EQ(exported, nine) << nm.out;
}

}  // namespace
