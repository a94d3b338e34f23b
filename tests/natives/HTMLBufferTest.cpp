// HTMLBuffer: escaping and printing through scripts, the empty flag, the
// fetchers' texts, and the 64 MiB limit: an append past it, or one whose
// length would wrap, appends nothing and reads nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "natives/GSOHTMLBuffer.h"
#include "natives/HostObjectScripts.h"

namespace {

using HTMLBufferScripts = HostObjectScripts<::testing::Test>;

// Checks the buffer at two levels: through scripts, where refusals show as error texts, and
// directly in C++, where Append and AppendEscaped return false. Script cases either construct
// their own buffer with this macro, which is joined to the body as an adjacent string literal, or
// share one the host passes in, so that its bytes can be examined afterwards. Emptiness is a flag
// apart from the byte count: escaping clears it, Clear sets it, and printing leaves it alone.
#define NEW_BUFFER "HTMLBuffer b = HTMLBufferStatic.Construct();"

constexpr std::size_t kMiB = std::size_t(1) << 20;

}  // namespace

TEST_F(HTMLBufferScripts, EscapePrintAndTheEmptyFlag) {
    // Doubled backslashes reach the script as its own escapes, so \\r\\n here is a CR LF pair
    // there. A pair makes one break and any other CR or LF one each: LF CR LF gives two.
    const std::vector<ScriptCase> cases{
        {"entities and CR LF", NEW_BUFFER " b.Escape(\"a<b>&c\\r\\nd\"); return b.AsString();",
         "a&lt;b&gt;&amp;c<br>d", ""},
        {"LF CR LF is two breaks", NEW_BUFFER " b.Escape(\"\\n\\r\\n\"); return b.AsString();", "<br><br>", ""},
        {"CR CR and LF LF", NEW_BUFFER " b.Escape(\"\\r\\r|\\n\\n\"); return b.AsString();", "<br><br>|<br><br>", ""},
        {"quotes stay", NEW_BUFFER " b.Escape(\"\\\"'\"); return b.AsString();", "\"'", ""},
        {"print appends as it is", NEW_BUFFER " b.Print(\"a<b\\n\"); b.Escape(\"<\"); b.Print(\"&\"); return b.AsString();",
         "a<b\n&lt;&", ""},
        {"new: empty", NEW_BUFFER " return b.IsEmpty() + \"[\" + b.AsString() + \"]\";", "true[]", ""},
        {"print leaves the flag", NEW_BUFFER " b.Clear(); b.Print(\"x\"); return b.IsEmpty() + b.AsString();",
         "truex", ""},
        {"escape clears it", NEW_BUFFER " b.Escape(\"x\"); return b.IsEmpty() + b.AsString();", "falsex", ""},
        {"clear sets it", NEW_BUFFER " b.Escape(\"x\"); b.Clear(); return b.IsEmpty() + \"[\" + b.AsString() + \"]\";",
         "true[]", ""},
        {"grows over many appends",
         NEW_BUFFER " int i; for (i = 0; i < 1000; i++) b.Print(\"ab\"); return \"\" + b.AsString().size();",
         "2000", ""},
        {"two buffers", NEW_BUFFER " HTMLBuffer c = HTMLBufferStatic.Construct(); b.Print(\"b\"); c.Print(\"c\"); "
                       "return b.AsString() + c.AsString();",
         "bc", ""},
        {"print empty", NEW_BUFFER " b.Print(\"\"); return \"\";", "", "empty string at parameter 1"},
        {"print null", NEW_BUFFER " b.Print(null); return \"\";", "", "null string at parameter 1"},
        {"escape empty", NEW_BUFFER " b.Escape(\"\"); return \"\";", "", "empty string at parameter 1"},
        {"escape null", NEW_BUFFER " b.Escape(null); return \"\";", "", "null string at parameter 1"},
    };
    // No parameters: the functions are called as F0(), F1() and so on, and each case makes its own
    // buffer.
    Load("", cases);
    // An ASSERT inside Load returns only from Load, so the test has to stop itself here.
    ASSERT_FALSE(HasFatalFailure());
    RunCases(cases, {});
}

// A refused text leaves the buffer as it was.
TEST_F(HTMLBufferScripts, RefusedParametersChangeNothing) {
    const std::vector<ScriptCase> cases{
        {"print empty", "b.Print(\"\"); return \"\";", "", "empty string at parameter 1"},
        {"escape null", "b.Escape(null); return \"\";", "", "null string at parameter 1"},
    };
    Load("HTMLBuffer b", cases);
    ASSERT_FALSE(HasFatalFailure());
    GSOHTMLBuffer* buffer = GSOHTMLBuffer::Create(harness_.Context());
    ASSERT_NE(buffer, nullptr);
    // Filled from C++, so there are known bytes to compare after the refused calls.
    ASSERT_TRUE(buffer->Append("kept", 4));
    RunCases(cases, {Arg(buffer)});
    EXPECT_EQ(buffer->View(), "kept");
    // Still true with four bytes inside, since Append does not touch the flag. The qualified call
    // reaches the base class's function even if the derived class declares one of that name.
    EXPECT_TRUE(buffer->HTMLBuffer::IsEmpty());
}

// Four 16 MiB prints fill the buffer; one more byte, printed or escaped, is
// refused with the class's text and appends nothing.
TEST_F(HTMLBufferScripts, PastSixtyFourMiBIsRefused) {
    // 16 characters doubled 20 times are 16 x 1048576 = 16777216 bytes; four prints make 67108864,
    // exactly 64 MiB. The full buffer is also refused as a script string, and Clear makes it
    // usable again.
    const std::vector<ScriptCase> cases{
        {"fill", "string s = \"0123456789abcdef\"; int i; for (i = 0; i < 20; i++) s = s + s; "
                 "for (i = 0; i < 4; i++) b.Print(s); return \"\" + s.size();",
         "16777216", ""},
        {"print", "b.Print(\"y\"); return \"\";", "", "HTMLBuffer.Print> buffer too large"},
        {"escape", "b.Escape(\"y\"); return \"\";", "", "HTMLBuffer.Escape> buffer too large"},
        {"as a string", "return b.AsString();", "", "HTMLBuffer.AsString> buffer too large"},
        {"clear, then print", "b.Clear(); b.Print(\"y\"); return b.AsString();", "y", ""},
    };
    Load("HTMLBuffer b", cases);
    ASSERT_FALSE(HasFatalFailure());
    GSOHTMLBuffer* buffer = GSOHTMLBuffer::Create(harness_.Context());
    ASSERT_NE(buffer, nullptr);
    // Run in two parts, so the full buffer can be examined before the fourth loaded case onwards
    // clears it.
    RunCases({cases[0], cases[1], cases[2]}, {Arg(buffer)});
    EXPECT_EQ(buffer->View().size(), HTMLBuffer::kMaxBytes);
    // The fill uses only digits and the letters a to f, so a y could come only from a refused
    // append.
    EXPECT_EQ(buffer->View().find('y'), std::string_view::npos);
    // The refused Escape must not have cleared the flag either.
    EXPECT_TRUE(buffer->HTMLBuffer::IsEmpty());
    // The 3 shifts the function names: these two cases were loaded as F3 and F4, and without it F0
    // and F1 would run.
    RunCases({cases[3], cases[4]}, {Arg(buffer)}, 3);
}

// A length that would wrap the used count is refused before any byte is
// read: the buffer's 5 bytes plus nearly 4 GiB (or nearly 2^64) would come
// back below its size.
TEST(HTMLBuffer, WrappingLengthsAreRefusedWithoutReading) {
    const char source[8] = "abcdefg";
    // With 5 bytes used, the first length sums to 2^32 + 2, which is 2 in 32 bits; where size_t
    // has 64 bits, the others wrap to 2 and 4.
    for (const std::size_t n : {std::size_t(UINT32_MAX) - 2, SIZE_MAX - 2, SIZE_MAX}) {
        SCOPED_TRACE(n);
        HTMLBuffer buffer;
        ASSERT_TRUE(buffer.Append(source, 5));
        // The source has only 8 bytes, so copying even part of such a length would run past its
        // end.
        EXPECT_FALSE(buffer.Append(source, n));
        EXPECT_EQ(buffer.View(), "abcde");
        EXPECT_TRUE(buffer.Append(source + 5, 2));
        EXPECT_EQ(buffer.View(), "abcdefg");
    }
}

// Growth: n + twice the size, never past the limit; at the limit exactly
// nothing more fits, and an escape that would cross it appends nothing.
TEST(HTMLBuffer, GrowsByDoublingUpToTheLimit) {
    const std::vector<char> block(40 * kMiB, 'x');
    HTMLBuffer buffer;
    ASSERT_TRUE(buffer.Append(block.data(), 10));
    EXPECT_EQ(buffer.Capacity(), 10u);
    ASSERT_TRUE(buffer.Append(block.data(), 1));
    // 1 new byte plus twice the 10 held gives 21.
    EXPECT_EQ(buffer.Capacity(), 21u);
    buffer.Clear();
    // Clear gives the storage back, so the growth below starts from nothing.
    EXPECT_EQ(buffer.Capacity(), 0u);

    ASSERT_TRUE(buffer.Append(block.data(), 40 * kMiB));
    ASSERT_TRUE(buffer.Append(block.data(), 20 * kMiB));
    // 20 + 2 x 40 would be 100 MiB; the capacity stops at 64.
    EXPECT_EQ(buffer.Capacity(), HTMLBuffer::kMaxBytes);
    EXPECT_FALSE(buffer.Append(block.data(), 4 * kMiB + 1));
    // 60 MiB are used, so this leaves exactly 3 bytes free.
    ASSERT_TRUE(buffer.Append(block.data(), 4 * kMiB - 3));
    // One character, but four bytes once written as &lt;, so the check has to use the escaped
    // length.
    EXPECT_FALSE(buffer.AppendEscaped("<"));
    EXPECT_EQ(buffer.View().size(), HTMLBuffer::kMaxBytes - 3);
    // Needs 1 + 4 + 1 = 6 bytes. The leading a would fit alone, but the text goes in whole or not
    // at all.
    EXPECT_FALSE(buffer.AppendEscaped("a\nb"));
    EXPECT_EQ(buffer.View().size(), HTMLBuffer::kMaxBytes - 3);
    EXPECT_TRUE(buffer.AppendEscaped("ab"));
    EXPECT_TRUE(buffer.Append("y", 1));
    EXPECT_EQ(buffer.Capacity(), HTMLBuffer::kMaxBytes);
    EXPECT_FALSE(buffer.Append("z", 1));
    EXPECT_TRUE(buffer.Append(nullptr, 1));  // nothing to append
    // The last x of the block is followed directly by the accepted bytes, so no refused append
    // left a part behind.
    EXPECT_EQ(buffer.View().substr(buffer.View().size() - 4), "xaby");
}

// The length is what the limit is checked against, so it must agree with the bytes written: a<b>&c
// CR LF d counts 1+4+1+4+5+1+4+1 = 21. The empty text succeeds here with length 0, although a
// script's Escape refuses it.
TEST(HTMLBuffer, EscapedLengthMatchesWhatIsWritten) {
    for (const char* text : {"", "a<b>&c\r\nd", "\n\r\n", "\r\r", "\r", "\"'", "&&&&"}) {
        HTMLBuffer buffer;
        ASSERT_TRUE(buffer.AppendEscaped(text));
        EXPECT_EQ(buffer.View().size(), EscapedLength(text)) << text;
    }
}
