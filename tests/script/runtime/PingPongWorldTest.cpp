// Worlds of game objects that scripts make with new: a ping-pong rally
// stepped 100 times against its golden trace, and the life of one such
// object from its id to its deletion by the router.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "script/runtime/GSContext.h"
#include "script/runtime/GSStack.h"
#include "script/runtime/WorldFixture.h"
#include "support/TestPaths.h"

namespace {

using GSRuntime::GSObject;
using GSRuntime::GSWord;

// Reads the bytes unchanged, line ends included. A path that cannot be opened gives an empty
// string and no error, so the caller has to test for it.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Lines come back without their line ends. A missing file gives no lines at all, which the rally
// test refuses before it compares.
std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Node ids count across the whole process: the golden names them.
void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text is not replaced again. The searched text must not be empty, or the loop would insert
    // without end.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
}

class ScriptWorldTest : public WorldTest {
protected:
    // Runs a function of a static class; its int result.
    int32_t RunStatic(const char* className, const char* signature) {
        GSObject* object = harness_.Context()->GetStaticObject(harness_.Class(className));
        EXPECT_NE(object, nullptr) << className;
        // EXPECT_NE does not leave the function, and the ASSERT macros need a void one, so null is
        // turned away by hand. The -1 then fails the callers' check for an id of at least 1.
        if (!object) return -1;
        GSWord result = 0;
        EXPECT_EQ(harness_.Run(object, signature, &result), GSRuntime::ER_Done) << signature;
        return GSRuntime::WordInt(result);
    }
};

TEST_F(ScriptWorldTest, PingPongRallyMatchesItsGoldenTrace) {
    const std::string data = std::string(testpaths::kTestData) + "/gs/";
    const std::string source = ReadText(data + "pingpong.gs");
    ASSERT_FALSE(source.empty());
    Load(source.c_str());
    const int32_t first = RunStatic("Table", "$int@Table::Start()");
    ASSERT_GE(first, 1);
    ASSERT_TRUE(harness_.trace.empty());

    // Ids are matched as at least four digits, so 7 is looked for as 0007 and the second id as
    // 0008. This relies on Start's two objects getting consecutive ids.
    char a[16], b[16];
    std::snprintf(a, sizeof a, "%04d", first);
    std::snprintf(b, sizeof b, "%04d", first + 1);
    Lines seen;
    for (int step = 1; step <= 100; ++step) {
        // Emptied before each step, so that what is collected below belongs to this step alone and
        // gets the right prefix.
        harness_.trace.clear();
        harness_.log.clear();
        Step(0.1f);
        const std::string prefix = "step " + std::to_string(step) + ": ";
        for (const std::string& line : harness_.trace) seen.push_back(prefix + line);
        // A copy, since the ids are replaced in it; the trace lines above are taken as they are.
        for (std::string line : harness_.log) {
            ReplaceAll(line, a, "A");
            ReplaceAll(line, b, "B");
            seen.push_back(prefix + "log " + line);
        }
    }
    const Lines golden = ReadLines(data + "pingpong.golden");
    ASSERT_FALSE(golden.empty());
    // Runs to the longer of the two lists, so a missing or an extra line shows as (nothing). The
    // first difference ends the test, because one shifted line would make the following ones
    // differ too.
    for (std::size_t i = 0; i < std::max(seen.size(), golden.size()); ++i) {
        const std::string want = i < golden.size() ? golden[i] : "(nothing)";
        const std::string got = i < seen.size() ? seen[i] : "(nothing)";
        ASSERT_EQ(got, want) << "first difference at line " << i + 1;
    }
}

// The member kept is what holds the Thing between calls, and Drop clears it. Find answers -1 for
// an id the router does not hand out, which no real id can equal.
const char* const kKeeper =
    "include \"gs.gs\"\n"
    "class Thing isclass GameObject { };\n"
    "static class Keeper {\n"
    "  Thing kept;\n"
    "  public int Make() { kept = new Thing(); return kept.GetId(); }\n"
    "  public int Find(int id) {\n"
    "    GameObject o = Router.GetGameObject(id);\n"
    "    if (o == null) return -1;\n"
    "    return o.GetId();\n"
    "  }\n"
    "  public int Drop() { kept = null; return 0; }\n"
    "};\n";

TEST_F(ScriptWorldTest, AScriptMadeGameObjectIsFoundUntilDroppedAndDeletedAtTheNextStepsEnd) {
    Load(kKeeper);
    const int32_t id = RunStatic("Keeper", "$int@Keeper::Make()");
    ASSERT_GE(id, 1);
    ASSERT_NE(router_->FindGameObject(id), nullptr);

    GSWord found = 0;
    GSObject* keeper = harness_.Context()->GetStaticObject(harness_.Class("Keeper"));
    ASSERT_EQ(harness_.Run(keeper, "$int@Keeper::Find(int)", &found, {GSRuntime::GSArgument::Int(id)}),
              GSRuntime::ER_Done);
    EXPECT_EQ(GSRuntime::WordInt(found), id);
    Step();
    ASSERT_NE(router_->FindGameObject(id), nullptr) << "a held object outlives steps";

    RunStatic("Keeper", "$int@Keeper::Drop()");
    // Pending now: no lookup hands it out, but the node is still there.
    EXPECT_EQ(router_->FindGameObject(id), nullptr);
    // The node outlives the script's last reference until the end of the next step, so a caller
    // further up may still be using it.
    EXPECT_NE(router_->FindNode(id), nullptr) << "deleted at once";
    ASSERT_EQ(harness_.Run(keeper, "$int@Keeper::Find(int)", &found, {GSRuntime::GSArgument::Int(id)}),
              GSRuntime::ER_Done);
    EXPECT_EQ(GSRuntime::WordInt(found), -1);
    Step();
    EXPECT_EQ(router_->FindNode(id), nullptr) << "still there after the step";
    // The streamed part is evaluated only when the check fails, so front() is not reached on an
    // empty log.
    EXPECT_TRUE(harness_.log.empty()) << harness_.log.front();
}

}  // namespace
