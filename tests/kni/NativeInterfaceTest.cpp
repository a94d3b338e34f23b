// The native-interface library's calls: handles and their generations,
// refusal of released and invented handles, arrays holding their elements,
// strings, library calls, and the interface's callbacks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "kni/korvexnativeinterface.h"

namespace {

std::vector<std::string> g_logged;
size_t g_allocations = 0;

void CaptureLog(KNIObject message) {
    const char* text = KNIGetStringText(message);
    g_logged.push_back(text ? text : "<no text>");
}

void* CountingAlloc(size_t bytes) {
    ++g_allocations;
    return std::malloc(bytes);
}

// Each test has an interface of its own, so errors reach this test's log.
class NativeInterfaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_logged.clear();
        g_allocations = 0;
        iface_ = KNICreateInterface(CaptureLog, CountingAlloc, std::free);
        ASSERT_NE(iface_, 0u);
    }
    void TearDown() override { KNIRelease(iface_); }

    bool LoggedInvalid(KNIObject handle) const {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08x", handle);
        for (const std::string& line : g_logged)
            if (line.find("invalid object") != std::string::npos && line.find(hex) != std::string::npos) return true;
        return false;
    }

    KNIObject iface_ = 0;
};

TEST_F(NativeInterfaceTest, StringsCopyTheirTextAndAnswerTheirClass) {
    std::string source = "hello";
    const KNIObject s = KNIAllocString(source.c_str());
    ASSERT_NE(s, 0u);
    source[0] = 'j';
    EXPECT_EQ(KNIGetObjectClass(s), KNI_CLASS_STRING);
    EXPECT_STREQ(KNIGetStringText(s), "hello");
    const KNIObject empty = KNIAllocString("");
    EXPECT_STREQ(KNIGetStringText(empty), "");
    EXPECT_EQ(KNIAllocString(nullptr), 0u);
    EXPECT_GE(g_allocations, 2u);  // the texts came from the interface's allocator
    KNIRelease(s);
    KNIRelease(empty);
    EXPECT_TRUE(g_logged.empty());
}

TEST_F(NativeInterfaceTest, ClassesOfEachKind) {
    const KNIObject array = KNIAllocArray(0);
    const KNIObject library = KNIAllocLibrary([](KNIObject, KNIObject, KNIObject) -> KNIObject { return 0; });
    EXPECT_EQ(KNIGetObjectClass(array), KNI_CLASS_ARRAY);
    EXPECT_EQ(KNIGetObjectClass(library), KNI_CLASS_LIBRARY);
    EXPECT_EQ(KNIGetObjectClass(iface_), KNI_CLASS_INTERFACE);
    EXPECT_EQ(KNIGetObjectClass(0), KNI_CLASS_NONE);
    EXPECT_EQ(KNIGetStringText(array), nullptr);  // no string
    EXPECT_EQ(KNIAllocLibrary(nullptr), 0u);
    KNIRelease(array);
    KNIRelease(library);
}

TEST_F(NativeInterfaceTest, ReleasedHandleIsRefusedAlsoAfterItsSlotIsReused) {
    const KNIObject first = KNIAllocString("first");
    KNIRelease(first);
    EXPECT_EQ(KNIGetObjectClass(first), KNI_CLASS_NONE);
    EXPECT_EQ(KNIGetStringText(first), nullptr);
    EXPECT_TRUE(LoggedInvalid(first));

    // The freed slot is taken again under a new generation.
    const KNIObject second = KNIAllocString("second");
    EXPECT_EQ(second & KNI_SLOT_MASK, first & KNI_SLOT_MASK);
    EXPECT_NE(second, first);
    g_logged.clear();
    KNIRelease(first);  // a second release of the old handle must not free the new object
    EXPECT_TRUE(LoggedInvalid(first));
    EXPECT_STREQ(KNIGetStringText(second), "second");
    EXPECT_EQ(KNISetArrayElement(KNIAllocArray(0), 0, first), 0);
    KNIRelease(second);
}

TEST_F(NativeInterfaceTest, InventedHandlesAreRefusedByEveryCall) {
    const KNIObject live = KNIAllocString("live");
    const KNIObject slot = live & KNI_SLOT_MASK;
    const KNIObject generation = live >> KNI_SLOT_BITS;
    const KNIObject invented[] = {
        0xFFFFFFFFu,                                                   // a slot far beyond the table
        slot,                                                          // the live slot, generation 0
        ((generation + 1) << KNI_SLOT_BITS) | slot,                   // the live slot, a later generation
        (generation << KNI_SLOT_BITS) | ((slot + 1000) & KNI_SLOT_MASK),  // a slot never used
    };
    const KNIObject array = KNIAllocArray(1);
    for (KNIObject h : invented) {
        SCOPED_TRACE(h);
        g_logged.clear();
        EXPECT_EQ(KNIGetObjectClass(h), KNI_CLASS_NONE);
        EXPECT_EQ(KNIGetStringText(h), nullptr);
        EXPECT_EQ(KNISetArrayElement(array, 0, h), 0);
        EXPECT_EQ(KNISetArrayElement(h, 0, live), 0);
        EXPECT_EQ(KNICallLibraryFunction(h, live, 0), 0u);
        KNIRelease(h);
        EXPECT_TRUE(LoggedInvalid(h));
    }
    EXPECT_STREQ(KNIGetStringText(live), "live");
    KNIRelease(array);
    KNIRelease(live);
}

TEST_F(NativeInterfaceTest, GenerationsNeverRepeatAHandle) {
    // The same slot is reused until its generation is spent, then retired.
    std::set<KNIObject> seen;
    for (int i = 0; i < 10000; ++i) {
        const KNIObject s = KNIAllocString("x");
        ASSERT_NE(s, 0u);
        ASSERT_TRUE(seen.insert(s).second) << "handle repeated: " << s;
        KNIRelease(s);
    }
}

TEST_F(NativeInterfaceTest, ArrayHoldsAReferenceToEachElement) {
    const KNIObject array = KNIAllocArray(2);
    const KNIObject a = KNIAllocString("a");
    const KNIObject b = KNIAllocString("b");
    ASSERT_EQ(KNISetArrayElement(array, 0, a), 1);
    ASSERT_EQ(KNISetArrayElement(array, 1, b), 1);
    KNIRelease(a);
    KNIRelease(b);
    // The array's references keep both alive.
    EXPECT_STREQ(KNIGetStringText(a), "a");
    EXPECT_STREQ(KNIGetStringText(b), "b");
    // Replacing an element gives its reference back; emptying the place too.
    ASSERT_EQ(KNISetArrayElement(array, 0, b), 1);
    EXPECT_EQ(KNIGetObjectClass(a), KNI_CLASS_NONE);
    ASSERT_EQ(KNISetArrayElement(array, 1, 0), 1);
    EXPECT_STREQ(KNIGetStringText(b), "b");  // still held at index 0
    KNIRelease(array);
    EXPECT_EQ(KNIGetObjectClass(b), KNI_CLASS_NONE);
    EXPECT_EQ(KNIGetObjectClass(array), KNI_CLASS_NONE);
}

TEST_F(NativeInterfaceTest, ArrayRefusesBadIndicesSizesAndArrayElements) {
    const KNIObject array = KNIAllocArray(2);
    const KNIObject inner = KNIAllocArray(0);
    const KNIObject s = KNIAllocString("s");
    EXPECT_EQ(KNISetArrayElement(array, 2, s), 0);
    EXPECT_EQ(KNISetArrayElement(array, 0xFFFFFFFFu, s), 0);
    EXPECT_EQ(KNISetArrayElement(array, 0, inner), 0);  // no cycles, no deep chains
    EXPECT_EQ(KNISetArrayElement(array, 0, array), 0);
    EXPECT_EQ(KNISetArrayElement(s, 0, s), 0);  // no array
    EXPECT_EQ(KNIAllocArray(KNI_MAX_ARRAY_COUNT + 1), 0u);
    EXPECT_EQ(KNIAllocArray(0xFFFFFFFFu), 0u);
    EXPECT_EQ(g_logged.size(), 7u);
    // Refused stores took no reference: one release frees each.
    KNIRelease(s);
    KNIRelease(inner);
    EXPECT_EQ(KNIGetObjectClass(s), KNI_CLASS_NONE);
    EXPECT_EQ(KNIGetObjectClass(inner), KNI_CLASS_NONE);
    KNIRelease(array);
}

// What the test library function saw, and what it returns.
struct CallRecord {
    KNIObject library = 0;
    std::string name;
    KNIObject arguments = 0;
    uint32_t argumentsClass = 0;
    int calls = 0;
};
CallRecord g_call;

KNIObject RecordingFunction(KNIObject library, KNIObject functionName, KNIObject arguments) {
    ++g_call.calls;
    g_call.library = library;
    g_call.name = KNIGetStringText(functionName);
    g_call.arguments = arguments;
    g_call.argumentsClass = KNIGetObjectClass(arguments);
    return KNIAllocString(("result of " + g_call.name).c_str());
}

TEST_F(NativeInterfaceTest, LibraryCallPassesItsObjectsAndGivesTheResult) {
    g_call = {};
    const KNIObject library = KNIAllocLibrary(RecordingFunction);
    const KNIObject name = KNIAllocString("Echo");
    const KNIObject arguments = KNIAllocArray(3);
    const KNIObject result = KNICallLibraryFunction(library, name, arguments);
    EXPECT_EQ(g_call.calls, 1);
    EXPECT_EQ(g_call.library, library);
    EXPECT_EQ(g_call.name, "Echo");
    EXPECT_EQ(g_call.arguments, arguments);
    EXPECT_EQ(g_call.argumentsClass, KNI_CLASS_ARRAY);
    EXPECT_STREQ(KNIGetStringText(result), "result of Echo");

    // Without arguments; the call's objects are the caller's still.
    const KNIObject second = KNICallLibraryFunction(library, name, 0);
    EXPECT_EQ(g_call.arguments, 0u);
    EXPECT_STREQ(KNIGetStringText(second), "result of Echo");
    EXPECT_STREQ(KNIGetStringText(name), "Echo");
    EXPECT_EQ(KNIGetObjectClass(arguments), KNI_CLASS_ARRAY);
    EXPECT_TRUE(g_logged.empty());
    for (KNIObject o : {result, second, name, arguments, library}) KNIRelease(o);
}

TEST_F(NativeInterfaceTest, LibraryCallRefusesWrongClasses) {
    g_call = {};
    const KNIObject library = KNIAllocLibrary(RecordingFunction);
    const KNIObject name = KNIAllocString("F");
    const KNIObject array = KNIAllocArray(0);
    struct Case {
        KNIObject library, name, arguments;
    } cases[] = {
        {name, name, 0},         // no library
        {library, array, 0},     // the name no string
        {library, 0, 0},         // no name
        {library, name, name},   // the arguments no array
        {0, name, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(KNICallLibraryFunction(c.library, c.name, c.arguments), 0u);
    EXPECT_EQ(g_call.calls, 0);
    EXPECT_EQ(g_logged.size(), std::size(cases));
    for (KNIObject o : {library, name, array}) KNIRelease(o);
}

TEST_F(NativeInterfaceTest, LibraryCallRefusesAnInventedOrReleasedResult) {
    const KNIObject library = KNIAllocLibrary([](KNIObject, KNIObject, KNIObject) -> KNIObject {
        const KNIObject gone = KNIAllocString("gone");
        KNIRelease(gone);
        return gone;
    });
    const KNIObject invented = KNIAllocLibrary([](KNIObject, KNIObject, KNIObject) -> KNIObject {
        return 0x7FF12345u;
    });
    const KNIObject name = KNIAllocString("F");
    EXPECT_EQ(KNICallLibraryFunction(library, name, 0), 0u);
    EXPECT_EQ(KNICallLibraryFunction(invented, name, 0), 0u);
    ASSERT_EQ(g_logged.size(), 2u);
    EXPECT_NE(g_logged[0].find("returned invalid object"), std::string::npos) << g_logged[0];
    for (KNIObject o : {library, invented, name}) KNIRelease(o);
}

// A plug-in that releases what it was lent, then calls itself without end.
int g_depth = 0;
KNIObject SelfCalling(KNIObject library, KNIObject functionName, KNIObject arguments) {
    ++g_depth;
    return KNICallLibraryFunction(library, functionName, arguments);
}

TEST_F(NativeInterfaceTest, SelfCallingLibraryStopsAtTheDepthLimit) {
    g_depth = 0;
    const KNIObject library = KNIAllocLibrary(SelfCalling);
    const KNIObject name = KNIAllocString("Again");
    EXPECT_EQ(KNICallLibraryFunction(library, name, 0), 0u);
    EXPECT_GT(g_depth, 1);
    EXPECT_LE(g_depth, 1000);
    EXPECT_STREQ(KNIGetStringText(name), "Again");
    KNIRelease(name);
    KNIRelease(library);
}

KNIObject ReleasingBorrowed(KNIObject library, KNIObject functionName, KNIObject arguments) {
    // A faulty plug-in gives back objects it was only lent.
    KNIRelease(functionName);
    KNIRelease(arguments);
    KNIRelease(library);
    return KNIAllocString(KNIGetStringText(functionName));
}

TEST_F(NativeInterfaceTest, ObjectsLentToACallLiveThroughIt) {
    const KNIObject library = KNIAllocLibrary(ReleasingBorrowed);
    const KNIObject name = KNIAllocString("Lent");
    const KNIObject arguments = KNIAllocArray(1);
    // The text was still readable inside the call.
    const KNIObject result = KNICallLibraryFunction(library, name, arguments);
    EXPECT_STREQ(KNIGetStringText(result), "Lent");
    // The plug-in's releases took the caller's references: the objects are
    // gone now, and the caller's own releases are refused, not a double free.
    EXPECT_EQ(KNIGetObjectClass(name), KNI_CLASS_NONE);
    g_logged.clear();
    KNIRelease(name);
    EXPECT_TRUE(LoggedInvalid(name));
    KNIRelease(result);
}

TEST_F(NativeInterfaceTest, ErrorsGoToTheNewestLiveInterface) {
    std::vector<std::string> newer;
    static std::vector<std::string>* s_newer = &newer;
    const KNIObject second =
        KNICreateInterface([](KNIObject m) { s_newer->push_back(KNIGetStringText(m)); }, nullptr, nullptr);
    KNIRelease(0x7FF00001u);
    EXPECT_EQ(newer.size(), 1u);
    EXPECT_TRUE(g_logged.empty());
    KNIRelease(second);
    KNIRelease(0x7FF00001u);
    EXPECT_EQ(newer.size(), 1u);
    EXPECT_EQ(g_logged.size(), 1u);
    s_newer = nullptr;
}

TEST_F(NativeInterfaceTest, AllocatorWithoutItsFreeIsRefused) {
    EXPECT_EQ(KNICreateInterface(CaptureLog, CountingAlloc, nullptr), 0u);
    EXPECT_EQ(KNICreateInterface(CaptureLog, nullptr, std::free), 0u);
    EXPECT_EQ(g_logged.size(), 2u);
}

TEST_F(NativeInterfaceTest, ObjectsOutliveTheInterfaceThatAllocatedThem) {
    static int s_freed = 0;
    s_freed = 0;
    const KNIObject own = KNICreateInterface(nullptr, std::malloc, [](void* p) {
        ++s_freed;
        std::free(p);
    });
    const KNIObject s = KNIAllocString("kept");
    KNIRelease(own);
    EXPECT_STREQ(KNIGetStringText(s), "kept");
    KNIRelease(s);
    EXPECT_EQ(s_freed, 1);  // given back to the free it came from
}

}  // namespace
