// validate of a scripted asset, end to end: the real korvexutil asks the
// real qeldaemon, whose command host checks the asset and compiles its
// scripts through the compiled-script cache in UserData/cache/libraries.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "support/CommandRuns.h"
#include "support/DaemonProcesses.h"
#include "support/InstallTree.h"
#include "support/ValidateRuns.h"
#include "support/Waiting.h"

namespace {

namespace fs = std::filesystem;

// The table case in CompilesThroughTheCacheAndChecksTheClass writes this text back after each
// change to config.txt, so it has to stay exactly what InstallRule installed. Its script and class
// lines must agree with kRule, as the "class Other" case shows: a class that the script does not
// define is a link error.
const std::string kRuleConfig =
    "kuid <kuid:5:30>\nkind \"behavior\"\nusername \"Rule\"\nkorvex-build 3.3\nscript \"rule.gs\"\nclass \"Rule\"\n";
// Go calls into Util, so this script compiles only together with util.gs. The pair gives the cache
// its two libraries, which the first test counts.
const std::string kRule =
    "include \"gs.gs\"\ninclude \"util.gs\"\n\nclass Rule isclass GameObject\n{\n"
    "  public int Go(void) { Util u = new Util(); return u.Twice(2); }\n};\n";
// The first test later replaces this with a body that returns n + n under the same signature, so
// rule.gs still fits it without a change of its own.
const std::string kUtil = "class Util\n{\n  public int Twice(int n) { return n * 2; }\n};\n";

// Splits at newlines and drops them. A final newline adds no empty last line, and an empty text
// gives no lines, so a whole log line can be compared with a plain string.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Computes the common reflected CRC-32, bit by bit: the register starts as all ones and is
// inverted at the end. The text "123456789" gives cbf43926 and an empty text gives 0. The test
// needs it to predict the name of a cached library from the text of its source.
uint32_t Crc32Of(const std::string& text) {
    uint32_t crc = 0xFFFFFFFFu;
    // The loop variable is unsigned so that a byte from 0x80 up is not sign-extended, which would
    // flip the upper 24 bits of the register as well.
    for (unsigned char byte : text) {
        crc ^= byte;
        // 0u - (crc & 1u) is a mask: all ones when the lowest bit is set, otherwise 0. The
        // polynomial is therefore applied only when a 1 is shifted out, without a branch.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

class ValidateScript : public CommandTreeTest {
protected:
    // Leaves the asset installed and open for editing. The edit step is what creates
    // UserData/editing/kuid_5_30/, the folder that the tests change through kFolder; the sources
    // under fx are not touched again.
    void InstallRule() {
        tree.WriteFile("fx/rule/config.txt", kRuleConfig);
        tree.WriteFile("fx/rule/rule.gs", kRule);
        tree.WriteFile("fx/rule/util.gs", kUtil);
        Expect({"installfrompath", "fx"}, 0, "; <kuid:5:30> : Installed\n" + kOk);
        Expect({"edit", "<kuid:5:30>"}, 0, "+ <kuid:5:30> : kuid_5_30/\n" + kOk);
    }

    std::vector<std::string> CacheFiles() const {
        std::vector<std::string> names;
        const fs::path folder = fs::path(tree.Root()) / "UserData/cache/libraries";
        // Before the first compile the folder may not exist, and directory_iterator would throw on
        // it. An absent folder counts as an empty cache.
        if (!fs::exists(folder)) return names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
        // Directory order is unspecified. Sorting gives a stable list from one call to the next.
        std::sort(names.begin(), names.end());
        return names;
    }

    // A command host started with -rynlog, logging to the file; waits until
    // the daemon has answered its registration. The guard kills a host that
    // is still there when a test stops early.
    struct HostGuard {
        // -1 means that there is no process to end. A test sets it back to -1 once the host has
        // ended by itself, so the destructor does not signal a process id that the system may have
        // given to another process.
        pid_t pid = -1;
        ~HostGuard() {
            if (pid > 0) KillProcess(pid);
        }
    };
    void StartLoggingHost(const std::string& logPath, HostGuard& guard) {
        // The pid goes into the caller's guard before the first assertion, so a host that starts
        // but never registers is still killed when the test returns. A failed assertion in here
        // leaves only this function, which is why callers check HasFatalFailure afterwards.
        guard.pid = StartProgramLogging({tree.Korvexutil(), "qelcommandhost", "norender", "-rynlog"}, logPath);
        ASSERT_GT(guard.pid, 0);
        // The host logs this once the daemon has answered its registration.
        ASSERT_TRUE(WaitUntil([&] { return ReadWholeFile(logPath).find("QelCommandHost\n") != std::string::npos; },
                              std::chrono::seconds(30)))
            << ReadWholeFile(logPath);
    }

    // No line of the log reports an unresolved native of these classes.
    static void ExpectNativesLinked(const std::string& log, std::initializer_list<const char*> classes) {
        for (const std::string& line : Lines(log)) {
            // Only lines about unresolved natives matter, and of those only the ones that name a
            // listed class. An unresolved native of a class that is not listed does not fail the
            // test.
            if (line.find("Could not resolve native link") == std::string::npos) continue;
            // The names are passed with their leading @ and trailing colons, so "@KUID::" does not
            // match a line about "@KUIDList::". Each class therefore has to be listed for itself.
            for (const char* cls : classes) EXPECT_EQ(line.find(cls), std::string::npos) << line;
        }
    }

    // Relative to the root of the tree and ending in a slash, so that a file name can be appended
    // directly.
    const std::string kFolder = "UserData/editing/kuid_5_30/";
};

}  // namespace

// The steps build on each other: a first compile, a second run from the cache, a changed include,
// a fresh host, single faults that are each undone, a packed twin, and last a script name with a
// leading slash. A step that left its change behind would alter the expected output of those after
// it.
TEST_F(ValidateScript, CompilesThroughTheCacheAndChecksTheClass) {
    InstallRule();
    Expect({"validate", "<kuid:5:30>"}, 0, kOk);
    const std::vector<std::string> cached = CacheFiles();
    ASSERT_EQ(cached.size(), 2u);
    // The first eight characters of a library's name vary with the source, as twinCache below
    // shows, so only the tail is compared. For a name shorter than eight characters substr would
    // throw.
    EXPECT_TRUE(std::any_of(cached.begin(), cached.end(),
                            [](const std::string& name) { return name.substr(8) == "3c2da97f.gsl"; }));
    const fs::path cacheFolder = fs::path(tree.Root()) / "UserData/cache/libraries";
    std::vector<fs::file_time_type> times;
    // The times are stored in the order of the cached names, so index i below means the same file
    // in both lists. Unchanged times after a second validate show that the libraries were reused
    // and not written again.
    for (const std::string& name : cached) times.push_back(fs::last_write_time(cacheFolder / name));
    Expect({"validate", "<kuid:5:30>"}, 0, kOk);
    for (size_t i = 0; i < cached.size(); ++i) EXPECT_EQ(fs::last_write_time(cacheFolder / cached[i]), times[i]);

    tree.WriteFile(kFolder + "util.gs", "class Util\n{\n  public int Twice(int n) { return n + n; }\n};\n");
    Expect({"validate", "<kuid:5:30>"}, 0, kOk);
    // A fresh host links what the cache now holds.
    ASSERT_TRUE(tree.CloseDaemon());
    Expect({"validate", "<kuid:5:30>"}, 0, kOk);

    // One fault: the file below kFolder to write, its whole new text, and the error line expected.
    // The summary is left out of the field because it is the same for each case, one error and no
    // warning.
    struct Change {
        const char* what;
        std::string file;
        std::string text;
        std::string out;
    };
    const std::vector<Change> changes = {
        {"class Other", "config.txt",
         "kuid <kuid:5:30>\nkind \"behavior\"\nusername \"Rule\"\nkorvex-build 3.3\nscript \"rule.gs\"\n"
         "class \"Other\"\n",
         "- <kuid:5:30> : Unable to link compiled script class.\n"},
        {"a syntax error on line 3", "rule.gs", "include \"gs.gs\"\n\nclass Rule isclass GameObject {{\n};\n",
         "- <kuid:5:30> : rule.gs(3) : parse error, line 3\n"},
        {"a 3-byte packed source", "bad.gse", "abc", "- <kuid:5:30> : Unable to read script source file 'bad.gse'\n"},
        {"a vehicle class", "rule.gs", "include \"Korvex.gs\"\n\nclass Rule isclass Vehicle\n{\n};\n",
         "- <kuid:5:30> : Script class does not match asset kind (vehicle).\n"},
        {"the primary script in a sub-folder", "config.txt",
         "kuid <kuid:5:30>\nkind \"behavior\"\nusername \"Rule\"\nkorvex-build 3.3\nscript \"sub/rule.gs\"\n"
         "class \"Rule\"\n",
         "- <kuid:5:30> : Unable to locate primary script source file 'kuid_5_30/sub/rule.gs'\n"},
    };
    // The last case needs this valid script in place. The error then comes from the sub-folder in
    // the script's name and not from a file that does not exist.
    tree.WriteFile(kFolder + "sub/rule.gs", kRule);
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        // Finds what to put back after the case. bad.gse is no part of the asset, so an empty
        // string stands for removal; any name other than bad.gse and rule.gs is taken to be
        // config.txt. A case that changes another file needs its own branch here.
        const std::string before = c.file == "bad.gse" ? std::string() : c.file == "rule.gs" ? kRule : kRuleConfig;
        tree.WriteFile(kFolder + c.file, c.text);
        // validate exits with 0 even when it reports errors, so the fault shows only in the
        // output.
        Expect({"validate", "<kuid:5:30>"}, 0, c.out + Summary(1, 0));
        if (before.empty()) {
            fs::remove(fs::path(tree.Root()) / kFolder / c.file);
        } else {
            tree.WriteFile(kFolder + c.file, before);
        }
    }

    fs::remove_all(fs::path(tree.Root()) / kFolder / "sub");

    // A packed twin with other text compiles to rule.gs's library, which
    // cannot be the twin's.
    const std::string twin = "include \"gs.gs\"\nclass Rule isclass GameObject\n{\n};\n";
    // The twin is packed in a folder of its own, so that only the .gse is copied next to the
    // asset's rule.gs. The asset then holds both forms of one script with different texts.
    tree.WriteFile("twin/rule.gs", twin);
    Expect({"encrypt", (fs::path(tree.Root()) / "twin/rule.gs").string()}, 0, kOk);
    ASSERT_TRUE(fs::exists(fs::path(tree.Root()) / "twin/rule.gse"));
    fs::copy_file(fs::path(tree.Root()) / "twin/rule.gse", fs::path(tree.Root()) / kFolder / "rule.gse");
    char twinCache[32];
    // The name is the CRC of the source as eight zero-padded hex digits, followed by the fixed
    // tail. That makes 20 characters and the terminator, which fits the 32 bytes.
    std::snprintf(twinCache, sizeof twinCache, "%08x3c2da97f.gsl", Crc32Of(twin));
    const std::string twinPath = (fs::path(tree.Root()) / "UserData/cache/libraries" / twinCache).string();
    Expect({"validate", "<kuid:5:30>"}, 0,
           "- <kuid:5:30> : CRC Mismatch on '" + twinPath + "' after recompile. Do you have both .gs and .gse present?\n" +
               Summary(1, 0));
    fs::remove(fs::path(tree.Root()) / kFolder / "rule.gse");

    // Unlike "sub/rule.gs" above, a script name with a leading slash brings no error, and the
    // number of cached libraries must stay as it was.
    const size_t before = CacheFiles().size();
    tree.WriteFile(kFolder + "config.txt",
                   "kuid <kuid:5:30>\nkind \"behavior\"\nusername \"Rule\"\nkorvex-build 3.3\nscript \"/rule.gs\"\n"
                   "class \"Rule\"\n");
    Expect({"validate", "<kuid:5:30>"}, 0, kOk);
    EXPECT_EQ(CacheFiles().size(), before);  // nothing compiled
}

// A script's errors are about its asset, as the checks' findings are: filed
// under the asset's KUID by validate and by the extended repair alike.
TEST_F(ValidateScript, ScriptErrorsAreFiledUnderTheAsset) {
    tree.WriteFile("fx/rule/config.txt", kRuleConfig);
    tree.WriteFile("fx/rule/rule.gs", "include \"gs.gs\"\n\nclass Rule isclass GameObject {{\n};\n");
    // The install reports no error although the script cannot be parsed. The error appears only
    // when the repair or validate looks at the asset.
    Expect({"installfrompath", "fx"}, 0, "; <kuid:5:30> : Installed\n" + kOk);
    const std::string error = "- <kuid:5:30> : rule.gs(3) : parse error, line 3\n";
    // The same error that leaves validate at status 0 makes the repair end with 255.
    Expect({"repairdatabase", "extended"}, 255,
           "Repairing asset database (this may take some time)\n" + error + "; <NULL> : Repaired 1 assets\n" +
               Summary(1, 0));
    Expect({"validate", "<kuid:5:30>"}, 0, error + Summary(1, 0));
}

// Without a class library the script system cannot be set up, every time it
// is asked; with the library back, the next validation passes.
TEST_F(ValidateScript, MissingClassLibraryFailsUntilRestored) {
    InstallRule();
    const fs::path soup = fs::path(tree.Root()) / "libraries/Soup.gsl";
    const fs::path aside = fs::path(tree.Root()) / "Soup.gsl.aside";
    fs::rename(soup, aside);
    const std::string failed = "- <NULL> : QelCompileAsset unable to initialise script system\n" + Summary(1, 0);
    Expect({"validate", "<kuid:5:30>"}, 0, failed);
    // Asked twice, so that a failed setup is seen neither to count as done nor to change its
    // message on the next call.
    Expect({"validate", "<kuid:5:30>"}, 0, failed);
    fs::rename(aside, soup);
    Expect({"validate", "<kuid:5:30>"}, 0, kOk);
    // Two failures and a success leave a single host running, so a failed setup does not pile up
    // hosts.
    EXPECT_EQ(tree.RunningCommandHosts().size(), 1u);
}

// An asset whose script includes a library of another asset, named by its
// include table.
TEST_F(ValidateScript, IncludesAScriptOfAnAssetItsIncludeTableNames) {
    tree.WriteFile("fx/lib/config.txt",
                   "kuid <kuid:5:31>\nkind \"behavior\"\nusername \"Lib\"\nkorvex-build 3.3\nscript \"lib.gs\"\n"
                   "class \"Lib\"\n");
    tree.WriteFile("fx/lib/lib.gs",
                   "include \"gs.gs\"\n\nclass Lib isclass GameObject\n{\n  public int One(void) { return 1; }\n};\n");
    tree.WriteFile("fx/user/config.txt",
                   "kuid <kuid:5:32>\nkind \"behavior\"\nusername \"User\"\nkorvex-build 3.3\nscript \"user.gs\"\n"
                   "class \"User\"\nscript-include-table\n{\n  0 <kuid:5:31>\n}\n");
    // Two calls One, which only Lib defines, so this script compiles only if the include is found
    // and its class is linked.
    tree.WriteFile("fx/user/user.gs",
                   "include \"lib.gs\"\n\nclass User isclass Lib\n{\n  public int Two(void) { return One() + 1; }\n};\n");
    const RunResult installed = tree.Run({"installfrompath", "fx"});
    ASSERT_EQ(installed.status, 0) << installed.err;
    // The install is checked loosely: status 0 and no "- " in the output, the mark that error
    // lines begin with. The exact lines for the two assets are not pinned down.
    ASSERT_EQ(installed.out.find("- "), std::string::npos) << installed.out;
    Expect({"validate", "<kuid:5:32>"}, 0, kOk);

    // Without the table a fresh host, which has not linked lib.gs, finds it
    // nowhere.
    Expect({"edit", "<kuid:5:32>"}, 0, "+ <kuid:5:32> : kuid_5_32/\n" + kOk);
    tree.WriteFile("UserData/editing/kuid_5_32/config.txt",
                   "kuid <kuid:5:32>\nkind \"behavior\"\nusername \"User\"\nkorvex-build 3.3\nscript \"user.gs\"\n"
                   "class \"User\"\n");
    ASSERT_TRUE(tree.CloseDaemon());
    Expect({"validate", "<kuid:5:32>"}, 0, "- <kuid:5:32> : Could not read file (null) lib.gs.\n" + Summary(1, 0));
}

// The host's own log, read from a host the test starts with -rynlog: the
// daemon hands its calls to a host that registered before any was needed.
TEST_F(ValidateScript, HostLogNamesSyntaxErrorsAndNothingLeakedOrUnlinked) {
    InstallRule();
    const std::string logPath = Path("host.log");
    HostGuard guard;
    StartLoggingHost(logPath, guard);
    // An assertion that failed inside StartLoggingHost has returned only from that function, so
    // the test has to stop itself here.
    ASSERT_FALSE(HasFatalFailure());
    const pid_t host = guard.pid;

    Expect({"validate", "<kuid:5:30>"}, 0, kOk);
    std::string log = ReadWholeFile(logPath);
    // This shows that the logging host did the validation. Without it the checks for absent text
    // below would also pass on the log of an idle host.
    ASSERT_NE(log.find("CommandHostCallback> QEL_CMDHOST_VALIDATE"), std::string::npos) << log;
    EXPECT_EQ(log.find("Leaked specs:"), std::string::npos) << log;
    ExpectNativesLinked(log, {"@KUID::", "@KUIDList::", "@Soup::", "@ConstructorsBase::"});

    tree.WriteFile(kFolder + "rule.gs", "include \"gs.gs\"\n\nclass Rule isclass GameObject {{\n};\n");
    Expect({"validate", "<kuid:5:30>"}, 0, "- <kuid:5:30> : rule.gs(3) : parse error, line 3\n" + Summary(1, 0));
    const std::vector<std::string> lines = Lines(ReadWholeFile(logPath));
    const auto syntax = std::find(lines.begin(), lines.end(),
                                  "KorvexBaseSpec::CacheScripts> Syntax error in script of asset '<kuid:5:30> \"Rule\"'");
    ASSERT_NE(syntax, lines.end()) << ReadWholeFile(logPath);
    // The search starts at the line found before, so the compiler's message has to follow the line
    // that names the asset.
    EXPECT_NE(std::find(syntax, lines.end(), "KorvexBaseSpec::CacheScripts> ** GSC> rule.gs(3) : parse error, line 3"),
              lines.end())
        << ReadWholeFile(logPath);

    // The daemon's end closes the host's connection: the host ends with it.
    ASSERT_TRUE(tree.CloseDaemon());
    // On success the guard lets go of the pid, and the check below reads that same -1 as proof of
    // the end. A host that is still running keeps its pid and is killed by the guard.
    if (AwaitProcessEnd(host)) guard.pid = -1;
    EXPECT_EQ(guard.pid, -1) << "the host did not end with the daemon";
    EXPECT_NE(ReadWholeFile(logPath).find("QelCommandHost shutting down..."), std::string::npos);
}

// A script including the class libraries of the host's classes validates
// cleanly, and the host that compiled it bound every native they declare.
TEST_F(ValidateScript, HostBindsTheNativesOfTheIncludedClassLibraries) {
    tree.WriteFile("fx/uses/config.txt",
                   "kuid <kuid:5:33>\nkind \"behavior\"\nusername \"Uses\"\nkorvex-build 3.3\nscript \"uses.gs\"\n"
                   "class \"Uses\"\n");
    tree.WriteFile("fx/uses/uses.gs",
                   "include \"gs.gs\"\ninclude \"Image.gs\"\ninclude \"StringTable.gs\"\ninclude \"HTMLBuffer.gs\"\n"
                   "include \"asset.gs\"\ninclude \"Library.gs\"\ninclude \"SecurityToken.gs\"\n\n"
                   "class Uses isclass GameObject\n{\n};\n");
    const RunResult installed = tree.Run({"installfrompath", "fx"});
    ASSERT_EQ(installed.status, 0) << installed.err;
    const std::string logPath = Path("host.log");
    HostGuard guard;
    StartLoggingHost(logPath, guard);
    ASSERT_FALSE(HasFatalFailure());
    const pid_t host = guard.pid;

    Expect({"validate", "<kuid:5:33>"}, 0, kOk);
    const std::string log = ReadWholeFile(logPath);
    ASSERT_NE(log.find("CommandHostCallback> QEL_CMDHOST_VALIDATE"), std::string::npos) << log;
    // "@HTMLBuffer::" does not cover "@HTMLBufferStatic::", so both are listed.
    ExpectNativesLinked(log, {"@Image::", "@StringTable::", "@HTMLBuffer::", "@HTMLBufferStatic::", "@Asset::",
                              "@Library::", "@KorvexScriptBase::", "@SecurityToken::"});

    ASSERT_TRUE(tree.CloseDaemon());
    if (AwaitProcessEnd(host)) guard.pid = -1;
    EXPECT_EQ(guard.pid, -1) << "the host did not end with the daemon";
}
