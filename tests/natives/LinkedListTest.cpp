// The LinkedList natives on script arrays of LinkedData: appending, with and
// without the uniqueness test, and the selection sort by key.
#include <gtest/gtest.h>

#include <string>

#include "natives/NativeClasses.h"
#include "natives/NativeSources.h"
#include "script/runtime/GSThread.h"

namespace {

using namespace GSRuntime;

// Each case is the body of "string F(void)"; the list is in `list`, made
// empty, and the result is Describe(list): per element its key (null keys
// and empty ones shown as "~") and value, "null" for a null element.
const char* const kRunner = R"GS(
class Thing
{
  public int unused;
};

class Named isclass LinkedData
{
  public int extra;
};

class Runner
{
  public Thing thing;
  public Thing other;

  LinkedData D(string key, int value, object item) {
    LinkedData d = new LinkedData();
    d.key = key;
    d.value = value;
    d.item = item;
    return d;
  }
  LinkedData N(string key, int value, object item) {
    Named d = new Named();
    d.key = key;
    d.value = value;
    d.item = item;
    d.extra = 99;
    return d;
  }
  string Describe(LinkedData[] list) {
    string s = "";
    int i;
    for (i = 0; i < list.size(); i++) {
      if (i > 0) s = s + " ";
      if (list[i] == null) s = s + "null";
      else if (list[i].key == null) s = s + "~" + list[i].value;
      else s = s + list[i].key + list[i].value;
    }
    return s;
  }
)GS";

// Row i becomes the script method Fi, so the place in the table is the method's number. Exactly
// one of described and raised is set, and that choice decides which checks the run gets. The list
// starts with size 0, so a body that assigns list[0] relies on script arrays growing when an
// element is set.
const struct ListCase {
    const char* name;
    // Pasted in as whole statements ahead of "return Describe(list);", so a body has to end with
    // its own semicolon.
    const char* body;
    // For "selection order among equal keys" the list starts as b1 b2 a3. The lowest, a3, changes
    // places with b1, giving a3 b2 b1; from the second place on the keys are equal, so b2 stays
    // ahead of b1. A stable sort would give a3 b1 b2 and fail the case.
    const char* described;  // null: the script is stopped with raised
    // The message without its ending; the test adds " (file runner.gs)" before comparing.
    const char* raised;
} kCases[] = {
    {"appends at the count", "LinkedList.AddInternal(list, D(\"a\", 1, null), false); "
                             "LinkedList.AddInternal(list, D(\"b\", 2, null), false);",
     "a1 b2", nullptr},
    {"null item adds nothing", "LinkedList.AddInternal(list, null, true); LinkedList.AddInternal(list, null, false);",
     "", nullptr},
    {"unique refuses an equal item", "LinkedList.AddInternal(list, D(\"a\", 1, thing), true); "
                                     "LinkedList.AddInternal(list, D(\"a\", 1, thing), true);",
     "a1", nullptr},
    {"not unique adds an equal item", "LinkedList.AddInternal(list, D(\"a\", 1, thing), false); "
                                      "LinkedList.AddInternal(list, D(\"a\", 1, thing), false);",
     "a1 a1", nullptr},
    {"another key is added", "LinkedList.AddInternal(list, D(\"a\", 1, null), true); "
                             "LinkedList.AddInternal(list, D(\"A\", 1, null), true);",
     "a1 A1", nullptr},
    {"another value is added", "LinkedList.AddInternal(list, D(\"a\", 1, null), true); "
                               "LinkedList.AddInternal(list, D(\"a\", 2, null), true);",
     "a1 a2", nullptr},
    {"another item is added", "LinkedList.AddInternal(list, D(\"a\", 1, thing), true); "
                              "LinkedList.AddInternal(list, D(\"a\", 1, other), true);",
     "a1 a1", nullptr},
    {"one item null, one not, is added", "LinkedList.AddInternal(list, D(\"a\", 1, null), true); "
                                         "LinkedList.AddInternal(list, D(\"a\", 1, thing), true);",
     "a1 a1", nullptr},
    {"a null key equals the empty key", "LinkedList.AddInternal(list, D(null, 0, null), true); "
                                        "LinkedList.AddInternal(list, D(\"\", 0, null), true);",
     "~0", nullptr},
    {"a null element equals (empty, 0, null)", "list[0] = null; LinkedList.AddInternal(list, D(\"\", 0, null), true); "
                                               "LinkedList.AddInternal(list, D(\"\", 1, null), true);",
     "null ~1", nullptr},
    {"a derived item reads as LinkedData", "LinkedList.AddInternal(list, N(\"a\", 1, thing), true); "
                                           "LinkedList.AddInternal(list, D(\"a\", 1, thing), true);",
     "a1", nullptr},
    {"the list holds the item", "LinkedData d = D(\"k\", 5, thing); LinkedList.AddInternal(list, d, false); d = null;",
     "k5", nullptr},
    {"add to a null list", "LinkedList.AddInternal(null, D(\"a\", 1, null), false);", nullptr,
     "null object at parameter 1"},
    {"sorts by key", "list[0] = D(\"c\", 1, null); list[1] = D(\"a\", 2, null); list[2] = D(\"b\", 3, null); "
                     "LinkedList.SortInternal(list);",
     "a2 b3 c1", nullptr},
    {"byte order: capitals first", "list[0] = D(\"a\", 1, null); list[1] = D(\"B\", 2, null); "
                                   "LinkedList.SortInternal(list);",
     "B2 a1", nullptr},
    // Selection sort: the first lowest wins, and swaps may reorder equal keys.
    {"selection order among equal keys", "list[0] = D(\"b\", 1, null); list[1] = D(\"b\", 2, null); "
                                         "list[2] = D(\"a\", 3, null); LinkedList.SortInternal(list);",
     "a3 b2 b1", nullptr},
    {"null elements and keys sort as empty", "list[0] = D(\"b\", 1, null); list[1] = null; list[2] = D(null, 3, null); "
                                             "LinkedList.SortInternal(list);",
     "null ~3 b1", nullptr},
    {"derived elements sort by their key", "list[0] = N(\"z\", 1, null); list[1] = D(\"y\", 2, null); "
                                           "LinkedList.SortInternal(list);",
     "y2 z1", nullptr},
    {"sort a null list", "LinkedList.SortInternal(null);", nullptr, "null object at parameter 1"},
};

TEST(LinkedListTest, AddAndSortOnScriptArrays) {
    ScriptHarness harness;
    // The natives are registered before the load below, because the class library source that
    // declares them is part of the script being loaded.
    RegisterLinkedListNatives(harness.Machine());
    // One source text is built in order: the includes, the LinkedList class library, then kRunner,
    // which stops inside class Runner with its brace still open so that the case methods can be
    // added as members.
    std::string runner =
        "include \"gs.gs\"\ninclude \"probe.gs\"\n" + ClassLibrarySource("LinkedList.gs").second + kRunner;
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
        runner += "  string F" + std::to_string(i) + "(void) { LinkedData[] list = new LinkedData[0]; " +
                  kCases[i].body + " return Describe(list); }\n";
    }
    runner += "};\n";
    // The cases are compiled together, so a mistake in one body stops the whole test here, before
    // a single case has run.
    ASSERT_TRUE(harness.Load({{"runner.gs", runner}})) << harness.error;
    GSObject* object = harness.Make("Runner");
    ASSERT_NE(object, nullptr) << harness.error;
    GSObject* thing = harness.Make("Thing");
    // A second object of the same class as thing, with the same contents. The case "another item
    // is added" therefore depends on items being compared by identity.
    GSObject* other = harness.Make("Thing");
    ASSERT_TRUE(thing && other);
    // Runner's own members after the block's two header words: thing, other.
    SetMemberReference(thing->GetScriptReference(), object->GetScriptReference(), 2, true);
    // Counting the two header words as 0 and 1, thing is at 2 and other at 3. A field added to
    // Runner before these, or a change in their order, would shift the numbers.
    SetMemberReference(other->GetScriptReference(), object->GetScriptReference(), 3, true);

    for (std::size_t i = 0; i < std::size(kCases); ++i) {
        const ListCase& c = kCases[i];
        SCOPED_TRACE(c.name);
        // The harness is shared by the cases, so without this a message raised by one would be
        // taken for the next one's.
        harness.log.clear();
        int code = -1;
        const std::string signature = "$string@Runner::F" + std::to_string(i) + "()";
        const std::string described = harness.RunForText(object, signature.c_str(), &code);
        if (c.described) {
            EXPECT_EQ(code, ER_Done) << ExecuteResultName(code);
            EXPECT_EQ(described, c.described);
            // gtest evaluates the streamed part only when the check fails, and then the log has at
            // least one line, so front() is not called on an empty log.
            EXPECT_TRUE(harness.log.empty()) << harness.log.front();
        } else {
            EXPECT_EQ(code, ER_Exception) << ExecuteResultName(code);
            // An ASSERT, because the next line reads the first entry; with an empty log the test
            // has to stop before that.
            ASSERT_FALSE(harness.log.empty());
            EXPECT_EQ(harness.log[0], std::string(c.raised) + " (file runner.gs)");
        }
    }
}

}  // namespace
