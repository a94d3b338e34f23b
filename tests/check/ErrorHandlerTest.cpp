/*
 * Tests the list in which checks file their findings, and the formatter that builds message texts.
 * The handler tests call StartDataManager() first, then file entries through the single
 * ErrorHandler instance and read them back as severity letter plus text, in the order filed. What
 * they pin down is which entries count as duplicates and which entry goes when an owner is removed
 * or destroyed. The format test needs no handler: it compares FormatMessage results with a table.
 */
#include "check/ErrorHandler.h"

#include "check/CheckMessages.h"
#include "check/CheckFixture.h"

namespace {
using namespace checktest;
using DUZIri::ErrorHandler;

class ErrorHandlerTest : public CheckTest {};

// An entry is told apart by owner and text together, and severity plays no part. The text-only
// forms are stricter: they are refused if the text is there under whatever owner.
TEST_F(ErrorHandlerTest, OneTextPerOwnerAndOnceForTextOnlyForms) {
    StartDataManager();
    ErrorHandler& handler = *ErrorHandler::Instance();
    DUZIri::Container a, b;
    const Ryn::PString text("same");
    EXPECT_TRUE(handler.AddError(text, &a));
    EXPECT_FALSE(handler.AddWarning(text, &a));  // same owner, same text, other severity
    EXPECT_TRUE(handler.AddError(text, &b));
    EXPECT_FALSE(handler.AddError(text));        // text-only: any entry with the text
    EXPECT_TRUE(handler.AddError(Ryn::PString("other")));
    EXPECT_FALSE(handler.AddWarning(Ryn::PString("other")));
    // Of the six calls three were accepted: "same" for a, "same" for b, and "other" without an
    // owner.
    EXPECT_EQ(Findings(), (std::vector<std::string>{"E same", "E same", "E other"}));
    EXPECT_FALSE(handler.IsNewText(text));
    EXPECT_TRUE(handler.IsNewText(Ryn::PString("new")));
}

TEST_F(ErrorHandlerTest, RemovingByOwnerTakesOnlyTheFirstEntryAndFreesItsText) {
    StartDataManager();
    ErrorHandler& handler = *ErrorHandler::Instance();
    DUZIri::Container a;
    handler.AddError(Ryn::PString("one"), &a);
    handler.AddError(Ryn::PString("x"));
    handler.AddWarning(Ryn::PString("two"), &a);
    // Container a owns "one" and "two", but a call takes one entry, the oldest, so "two" stays.
    handler.RemoveEntryOfContainer(&a);
    EXPECT_EQ(Findings(), (std::vector<std::string>{"E x", "W two"}));
    EXPECT_TRUE(handler.AddError(Ryn::PString("one"), &a));  // the removed text may come again
    // A null owner matches nothing, not even "x", which was filed without one. The three left are
    // "x", "two" and the second "one".
    handler.RemoveEntryOfContainer(nullptr);
    EXPECT_EQ(Findings().size(), 3u);
    // Clearing must also forget the texts, or the "x" filed next would be refused as a duplicate.
    handler.Clear();
    EXPECT_TRUE(handler.Entries().empty());
    EXPECT_TRUE(handler.AddError(Ryn::PString("x")));
    // A trace is accepted but does not show among the findings, so the count stays at one.
    EXPECT_TRUE(handler.AddTrace(&a));
    EXPECT_EQ(Findings().size(), 1u);
}

// Destroying a container works like a single removal by owner: "first" goes and "second" stays in
// the list after its owner is gone.
TEST_F(ErrorHandlerTest, DestroyedOwnersTakeOneEntryEach) {
    StartDataManager();
    ErrorHandler& handler = *ErrorHandler::Instance();
    {
        DUZIri::Container a;
        handler.AddError(Ryn::PString("first"), &a);
        handler.AddError(Ryn::PString("second"), &a);
    }
    EXPECT_EQ(Findings(), (std::vector<std::string>{"E second"}));
}

// Tags and containers are separate kinds of owner in one list. Removing entries of one kind shifts
// the others, and a later removal must still find its own.
TEST_F(ErrorHandlerTest, EachOwnerKindIsRemovedAfterTheOtherKindsEntriesWent) {
    StartDataManager();
    ErrorHandler& handler = *ErrorHandler::Instance();
    DUZIri::Tag t1, t2;
    DUZIri::Container c;
    handler.AddError(Ryn::PString("t1"), &t1);
    handler.AddError(Ryn::PString("t2 first"), &t2);
    handler.AddWarning(Ryn::PString("c"), &c);
    handler.AddError(Ryn::PString("t2 second"), &t2);
    handler.AddError(Ryn::PString("free"));
    handler.RemoveEntryOfTag(&t1);
    handler.RemoveEntryOfTag(&t1);  // none left: nothing else goes
    handler.RemoveEntryOfContainer(&c);
    handler.RemoveEntryOfContainer(&c);
    EXPECT_EQ(Findings(), (std::vector<std::string>{"E t2 first", "E t2 second", "E free"}));
    // t2 owns two entries, so it takes two calls to be rid of them.
    handler.RemoveEntryOfTag(&t2);
    handler.RemoveEntryOfTag(&t2);
    EXPECT_EQ(Findings(), (std::vector<std::string>{"E free"}));
    // After a clear, removal by either kind must work again from an empty list, here with one text
    // shared by a tag and a container.
    handler.Clear();
    handler.AddError(Ryn::PString("again"), &t1);
    handler.AddError(Ryn::PString("again"), &c);
    handler.RemoveEntryOfTag(&t1);
    handler.RemoveEntryOfContainer(&c);
    EXPECT_TRUE(handler.Entries().empty());
}

struct FormatCase {
    const char* format;
    std::vector<DUZIri::MessageArg> args;
    const char* expected;
};

TEST(CheckMessageFormat, ConversionsMatchTheirParametersOrPrintAsTheyStand) {
    // A conversion that is printed as it stands still uses up its argument: in "%n%s" the "x" goes
    // to %n, so %s prints "y". 2.25 lies exactly halfway between two results and is expected as
    // 2.2, padded to five characters.
    const FormatCase cases[] = {
        {"No definition for '%s' in '%s'", {"colour", "texture"}, "No definition for 'colour' in 'texture'"},
        {"%s wants %d numbers, has %d", {"pos", 3, 2}, "pos wants 3 numbers, has 2"},
        {"between %g and %g", {1.0, 1024.0}, "between 1 and 1024"},
        {"%5.1f|%-4d|%x", {2.25, 7, 255}, "  2.2|7   |ff"},
        {"100%% sure", {}, "100% sure"},
        {"%d of %s", {"text", 3}, "%d of %s"},          // types swapped: both literal
        {"%d then %s", {"text", "more"}, "%d then more"},  // pairing is by position
        {"%s and %s", {"one"}, "one and %s"},           // missing argument
        {"%n%s", {"x", "y"}, "%ny"},                    // never a write
        {"%ld %s", {4, "y"}, "%ld y"},                  // length modifiers are not ours to feed
        {"%9999d", {1}, "%9999d"},                      // no giant fields
        {"trailing %", {}, "trailing %"},
    };
    for (const FormatCase& c : cases) {
        Ryn::PString got;
        // The arguments are passed as a braced list, whose length is fixed when compiling, so each
        // count needs its own call. The default branch passes three; a row with more would lose
        // the rest.
        switch (c.args.size()) {
        case 0: got = DUZIri::FormatMessage(c.format, {}); break;
        case 1: got = DUZIri::FormatMessage(c.format, {c.args[0]}); break;
        case 2: got = DUZIri::FormatMessage(c.format, {c.args[0], c.args[1]}); break;
        default: got = DUZIri::FormatMessage(c.format, {c.args[0], c.args[1], c.args[2]}); break;
        }
        EXPECT_STREQ(got.c_str(), c.expected) << c.format;
    }
}

}  // namespace
