// Tables of one-function scripts: each case is the body of F in a fresh
// class T, compiled with the runtime's classes and run in a harness of its
// own.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "script/runtime/GSStack.h"
#include "script/runtime/GSThread.h"
#include "support/ScriptHarness.h"

// Source of class T with the given members and functions.
inline std::string ClassT(const std::string& body) { return "class T {\n" + body + "\n};\n"; }

struct IntCase {
    const char* name;
    const char* body;  // of int F(void)
    int code;
    int32_t result;
};

struct TextCase {
    const char* name;
    const char* body;  // of string F(void)
    const char* text;
};

// Runs the case; checks its code, and its result when it ran to the end.
inline void ExpectIntCase(const IntCase& c) {
    SCOPED_TRACE(c.name);
    ScriptHarness h;
    ASSERT_TRUE(h.Load({{"t.gs", ClassT(std::string("int F(void) { ") + c.body + " }")}})) << h.error;
    GSRuntime::GSObject* object = h.Make("T");
    ASSERT_NE(object, nullptr) << h.error;
    GSRuntime::GSWord result = 0;
    ASSERT_EQ(h.Run(object, "$int@T::F()", &result), c.code) << (h.log.empty() ? "" : h.log.front());
    if (c.code == GSRuntime::ER_Done) {
        EXPECT_EQ(GSRuntime::WordInt(result), c.result);
    }
}

// Runs the case; checks its text and that it ran to the end. The returned
// string's count, 0 when there was none.
inline int32_t ExpectTextCase(const TextCase& c) {
    SCOPED_TRACE(c.name);
    ScriptHarness h;
    const bool loaded = h.Load({{"t.gs", ClassT(std::string("string F(void) { ") + c.body + " }")}});
    EXPECT_TRUE(loaded) << h.error;
    GSRuntime::GSObject* object = loaded ? h.Make("T") : nullptr;
    EXPECT_NE(object, nullptr) << h.error;
    if (!object) return 0;
    int code = -1;
    int32_t count = 0;
    EXPECT_EQ(h.RunForText(object, "$string@T::F()", &code, &count), c.text);
    EXPECT_EQ(code, GSRuntime::ER_Done) << (h.log.empty() ? "" : h.log.front());
    return count;
}
