// The Soup natives through scripts: reading a locked host soup, building a
// script's own, sharing and copying, the lock texts, and the refusals that
// keep a soup from holding itself.
#include "natives/ScriptClassesFixture.h"

namespace {

// A script's own soup in s.
#define NEW_SOUP "Soup s = ConstructorsBase.NewSoup();"

// The expected values rest on the fixture's five-tag soup: "name" (Loco) sits at index 0, "kind"
// at 1 and "sub" at 4, next to an int "count" of 3 and a KUID "asset". Adding or reordering a tag
// there changes the counts and indexes expected here and in the tests that copy this soup.
TEST_F(ScriptClassesTest, SoupGettersReadTheHostsLockedSoup) {
    // A case holds a label, the script body, the text it should return and the error text that
    // should stop it. A default covers an unreadable value as well as a missing tag: "name" holds
    // Loco, so asking for it as an int with default 8 gives 8, while "none" without a default
    // gives 0. KUID and sub-soup getters differ on a miss: the first returns null, the second an
    // empty, locked soup, so scripts can chain calls on it without a null test.
    RunCases({
        {"count and lock", "return locked.CountTags() + \",\" + locked.IsLocked();", "5,true", ""},
        {"text, names in any case", "return locked.GetNamedTag(\"Name\") + locked.GetNamedTag(\"KIND\");",
         "Locotraincar", ""},
        {"int as text", "return locked.GetNamedTag(\"count\");", "3", ""},
        {"missing text", "return \"[\" + locked.GetNamedTag(\"none\") + \"]\";", "[]", ""},
        {"ints and defaults",
         "return locked.GetNamedTagAsInt(\"count\") + \",\" + locked.GetNamedTagAsInt(\"none\") + \",\" + "
         "locked.GetNamedTagAsInt(\"none\", 9) + \",\" + locked.GetNamedTagAsInt(\"name\", 8);",
         "3,0,9,8", ""},
        {"floats and defaults",
         "return locked.GetNamedTagAsFloat(\"count\") + \",\" + locked.GetNamedTagAsFloat(\"none\") + \",\" + "
         "locked.GetNamedTagAsFloat(\"none\", 2.5);",
         "3.000000,0.000000,2.500000", ""},
        {"indexed names, out of range empty",
         "return locked.GetIndexedTagName(0) + \",\" + locked.GetIndexedTagName(4) + \",[\" + "
         "locked.GetIndexedTagName(-1) + locked.GetIndexedTagName(5) + \"]\";",
         "name,sub,[]", ""},
        {"index of a tag",
         "return locked.GetIndexForNamedTag(\"KIND\") + \",\" + locked.GetIndexForNamedTag(\"none\");", "1,-1", ""},
        {"index in an empty soup", NEW_SOUP " return \"\" + s.GetIndexForNamedTag(\"a\");", "-1", ""},
        {"KUID tag", "return locked.GetNamedTagAsKUID(\"asset\").GetHTMLString();", "<kuid2:123:456:7>", ""},
        {"no KUID is null",
         "if (locked.GetNamedTagAsKUID(\"none\") == null and locked.GetNamedTagAsKUID(\"name\") == null) "
         "return \"null\"; return \"object\";",
         "null", ""},
        {"sub-soup, locked",
         "Soup sub = locked.GetNamedSoup(\"sub\"); return sub.GetNamedTagAsInt(\"x\") + \",\" + sub.IsLocked();",
         "1,true", ""},
        {"missing sub-soup: empty and locked",
         "Soup none = locked.GetNamedSoup(\"none\"); if (none == null) return \"null\"; "
         "return none.CountTags() + \",\" + none.IsLocked();",
         "0,true", ""},
        {"a value is no sub-soup", "return \"\" + locked.GetNamedSoup(\"count\").CountTags();", "0", ""},
    });
}

// Every change of a locked soup stops the script with its own text.
TEST_F(ScriptClassesTest, ALockedSoupRefusesEveryChangeWithItsText) {
    // Follow-up script for the unique sub-soup case below. Its answer, 5Loco, joins the tag count
    // and the name, so a refused call that had still added a tag or replaced the name would show.
    const char* unchanged = "return locked.CountTags() + locked.GetNamedTag(\"name\");";
    // Where a case has a fifth and sixth string, they are a second script, run after the refusal,
    // and its expected result. The prefixes are matched as scripts see them: the KUID setter
    // reports as Soup.SetNamedKUID, but SetNamedSoup reports as Soup.SetNamedTag. The last two
    // cases turn the roles round: the receiver is the script's own unlocked soup and the argument
    // is locked, so the text names the sub-soup parameter instead of the parent.
    RunCases({
        {"text", "locked.SetNamedTag(\"name\", \"x\"); return \"\";", "", "Soup.SetNamedTag> parent soup is locked",
         "return \"\";", ""},
        {"float", "locked.SetNamedTag(\"f\", 1.5); return \"\";", "", "Soup.SetNamedTag> parent soup is locked"},
        {"int", "locked.SetNamedTag(\"i\", 1); return \"\";", "", "Soup.SetNamedTag> parent soup is locked"},
        {"KUID", "locked.SetNamedTag(\"k\", locked.GetNamedTagAsKUID(\"asset\")); return \"\";", "",
         "Soup.SetNamedKUID> parent soup is locked"},
        {"sub-soup", NEW_SOUP " locked.SetNamedSoup(\"s\", s); return \"\";", "",
         "Soup.SetNamedTag> parent soup is locked"},
        {"remove", "locked.RemoveNamedTag(\"name\"); return \"\";", "", "Soup.RemoveNamedTag> parent soup is locked"},
        {"copy", NEW_SOUP " locked.Copy(s); return \"\";", "", "Soup.Copy> parent soup is locked"},
        {"clear", "locked.Clear(); return \"\";", "", "Soup.Clear> parent soup is locked"},
        {"unique sub-soup", NEW_SOUP " locked.AddUniqueNamedSoup(s); return \"\";", "",
         "Soup.AddUniqueNamedSoup> parent soup is locked", unchanged, "5Loco"},
        // The lock is tested before the parameters.
        {"lock before a null name", "locked.SetNamedTag(null, 1); return \"\";", "",
         "Soup.SetNamedTag> parent soup is locked"},
        {"a sub-soup view is locked too", "locked.GetNamedSoup(\"sub\").SetNamedTag(\"x\", 2); return \"\";", "",
         "Soup.SetNamedTag> parent soup is locked", "return \"\" + locked.GetNamedSoup(\"sub\").GetNamedTagAsInt(\"x\");",
         "1"},
        {"an empty view of a missing tag", "locked.GetNamedSoup(\"none\").SetNamedTag(\"x\", 2); return \"\";", "",
         "Soup.SetNamedTag> parent soup is locked"},
        {"a locked sub-soup parameter", NEW_SOUP " s.SetNamedSoup(\"l\", locked); return \"\";", "",
         "Soup.SetNamedTag> sub-soup parameter is locked"},
        {"a locked unique sub-soup parameter", NEW_SOUP " s.AddUniqueNamedSoup(locked); return \"\";", "",
         "Soup.AddUniqueNamedSoup> sub-soup parameter is locked"},
    });
    // Read from the host's object rather than through script getters. A refused call that had
    // acted first would shift the count: a new "f" tag gives 6, a removal gives 4, and Clear or a
    // copy of the empty soup gives 0.
    EXPECT_EQ(locked_->Soup().CountTags(), 5);
    // The count alone would miss an overwrite, since setting an existing "name" to "x" still
    // leaves five tags.
    EXPECT_EQ(locked_->Soup().GetNamedTag(Ryn::PString("name")), Ryn::PString("Loco"));
}

// The receivers here are fresh, unlocked soups, because on a locked one the lock text would come
// first and hide the parameter's own. Parameters are numbered from 1, so the soup given to
// SetNamedSoup is parameter 2.
TEST_F(ScriptClassesTest, ParametersOfSoupNativesAreFetchedWithTheirTexts) {
    // Null and empty names have separate texts, but null is accepted as a text value: the tag is
    // stored and reads back empty, hence 1[]. That null goes through a string variable so that the
    // text form of SetNamedTag is the one called. A soup made with new is not null, yet it fails
    // as a wrong type, which is why the other cases obtain theirs from ConstructorsBase.NewSoup.
    RunCases({
        {"empty name", NEW_SOUP " s.SetNamedTag(\"\", 1); return \"\";", "", "empty string at parameter 1"},
        {"null name", NEW_SOUP " return s.GetNamedTag(null);", "", "null string at parameter 1"},
        {"null soup", NEW_SOUP " s.Copy(null); return \"\";", "", "null object at parameter 1"},
        {"null sub-soup", NEW_SOUP " s.SetNamedSoup(\"a\", null); return \"\";", "", "null object at parameter 2"},
        {"a script's own Soup has no native soup", NEW_SOUP " s.Copy(new Soup()); return \"\";", "",
         "incorrect parameter type at parameter 1"},
        {"null text value is empty", NEW_SOUP " string none = null; s.SetNamedTag(\"a\", none); return s.CountTags() + \"[\" + "
         "s.GetNamedTag(\"a\") + \"]\";",
         "1[]", ""},
    });
}

// Two ways of passing on a soup are held apart here: SetNamedSoup links the given soup, so later
// changes to it show through the parent, while Copy duplicates everything below it. The lock
// belongs to the script object and not to the shared content: a view from GetNamedSoup is locked
// while the script's own object for the same soup stays writable, and copying a locked soup leaves
// the target unlocked.
TEST_F(ScriptClassesTest, AScriptsSoupIsBuiltSharedAndCopied) {
    // Some results are several values run together. In ba32, setting "a" again puts it after "b",
    // its value is 3 and two tags remain. In the unique name case "0" and "2" are taken, so the
    // new tag is called "1" and lands at index 2; that name and the sub-soup's 5 give 15. In
    // 5Loco-1false the default -1 shows that Copy replaced the old tags instead of merging. In 01
    // the copy's "p" stays empty while the source's "p" sees the later tag.
    RunCases({
        {"names lower-cased", NEW_SOUP " s.SetNamedTag(\"Kind\", \"x\"); return s.GetIndexedTagName(0) + "
         "s.GetNamedTag(\"KIND\") + s.IsLocked();",
         "kindxfalse", ""},
        {"setting again moves the tag to the end",
         NEW_SOUP " s.SetNamedTag(\"a\", 1); s.SetNamedTag(\"b\", 2); s.SetNamedTag(\"a\", 3); "
         "return s.GetIndexedTagName(0) + s.GetIndexedTagName(1) + s.GetNamedTagAsInt(\"a\") + s.CountTags();",
         "ba32", ""},
        {"each setter's type", NEW_SOUP " s.SetNamedTag(\"t\", \"x\"); s.SetNamedTag(\"f\", 0.5); "
         "s.SetNamedTag(\"i\", -4); s.SetNamedTag(\"k\", locked.GetNamedTagAsKUID(\"asset\")); "
         "return s.GetNamedTag(\"t\") + s.GetNamedTagAsFloat(\"f\") + s.GetNamedTagAsInt(\"i\") + "
         "s.GetNamedTagAsKUID(\"k\").GetLogString();",
         "x0.500000-4<kuid2:123:456:7>", ""},
        {"a null KUID is stored and reads as null",
         NEW_SOUP " KUID none = null; s.SetNamedTag(\"k\", none); if (s.GetNamedTagAsKUID(\"k\") != null) "
         "return \"object\"; return s.CountTags() + s.GetNamedTag(\"k\");",
         "1<NULL>", ""},
        {"remove and clear", NEW_SOUP " s.SetNamedTag(\"a\", 1); s.SetNamedTag(\"b\", 2); s.RemoveNamedTag(\"A\"); "
         "s.RemoveNamedTag(\"none\"); string r = s.CountTags() + s.GetIndexedTagName(0); s.Clear(); "
         "return r + s.CountTags();",
         "1b0", ""},
        {"a sub-soup is shared, not copied",
         NEW_SOUP " Soup sub = ConstructorsBase.NewSoup(); s.SetNamedSoup(\"Part\", sub); "
         "sub.SetNamedTag(\"x\", 1); Soup view = s.GetNamedSoup(\"part\"); sub.SetNamedTag(\"y\", 2); "
         "return view.GetNamedTagAsInt(\"x\") + \",\" + view.GetNamedTagAsInt(\"y\") + view.IsLocked();",
         "1,2true", ""},
        {"unique names fill the first gap",
         NEW_SOUP " s.SetNamedTag(\"0\", 0); s.SetNamedTag(\"2\", 2); Soup sub = ConstructorsBase.NewSoup(); "
         "sub.SetNamedTag(\"x\", 5); s.AddUniqueNamedSoup(sub); "
         "return s.GetIndexedTagName(2) + s.GetNamedSoup(\"1\").GetNamedTagAsInt(\"x\");",
         "15", ""},
        {"a copy is deep", NEW_SOUP " s.SetNamedTag(\"old\", 1); s.Copy(locked); "
         "return s.CountTags() + s.GetNamedTag(\"name\") + s.GetNamedTagAsInt(\"old\", -1) + s.IsLocked();",
         "5Loco-1false", ""},
        {"a copied sub-soup is the copy's own",
         NEW_SOUP " Soup sub = ConstructorsBase.NewSoup(); Soup from = ConstructorsBase.NewSoup(); "
         "from.SetNamedSoup(\"p\", sub); s.Copy(from); sub.SetNamedTag(\"x\", 1); "
         "return \"\" + s.GetNamedSoup(\"p\").CountTags() + from.GetNamedSoup(\"p\").CountTags();",
         "01", ""},
        {"a soup's log", NEW_SOUP " s.Log(); locked.Log(); return \"\";", "", ""},
    });
}

// Emptied before it was read, a soup copied from itself lost its tags. Like
// every copy, it then shares nothing with what it was copied from.
TEST_F(ScriptClassesTest, ASoupCopiedFromItselfKeepsItsTags) {
    // The leading empty string makes the counts join as text; without it 2 and 1 would add up to
    // 3. In 21, the self-copy gives s content of its own, so the "b" set afterwards is missing
    // from the holder, which keeps one tag. In the view case source and target are different
    // script objects over one soup, so comparing the objects alone would not detect the self-copy.
    // Its 121 reads: "a" is still 1, sub has two tags, the parent's "p" has one.
    RunCases({
        {"itself", NEW_SOUP " s.SetNamedTag(\"a\", 1); s.SetNamedTag(\"b\", \"x\"); s.Copy(s); "
         "return s.CountTags() + s.GetNamedTag(\"b\");",
         "2x", ""},
        {"itself, no longer shared",
         NEW_SOUP " Soup holder = ConstructorsBase.NewSoup(); s.SetNamedTag(\"a\", 1); holder.SetNamedSoup(\"s\", s); "
         "s.Copy(s); s.SetNamedTag(\"b\", 2); "
         "return \"\" + s.CountTags() + holder.GetNamedSoup(\"s\").CountTags();",
         "21", ""},
        {"a view of itself",
         NEW_SOUP " Soup sub = ConstructorsBase.NewSoup(); sub.SetNamedTag(\"a\", 1); s.SetNamedSoup(\"p\", sub); "
         "sub.Copy(s.GetNamedSoup(\"p\")); sub.SetNamedTag(\"b\", 2); "
         "return \"\" + sub.GetNamedTagAsInt(\"a\") + sub.CountTags() + s.GetNamedSoup(\"p\").CountTags();",
         "121", ""},
        {"empty itself", NEW_SOUP " s.Copy(s); return \"\" + s.CountTags();", "0", ""},
    });
}

// A soup that held itself leaked, and its log, copy and saving recursed
// without end.
TEST_F(ScriptClassesTest, ASoupNeverComesToHoldItself) {
    // The refused script stops before it can return anything, so each script first stores its soup
    // in kept, where this follow-up can still reach it. The answer 1a means one tag, named "a":
    // the refused sub-soup left no entry behind.
    const char* keptUnchanged = "return kept.CountTags() + kept.GetIndexedTagName(0);";
    // The check has to look through everything the parameter holds, not just compare it with the
    // receiver: in "one holding it", top holds mid, which holds s, so putting top into s would
    // close a loop two levels down. It applies to an empty soup too, and to both ways of adding a
    // sub-soup. The last case guards against refusing too much: sub is reachable by several paths
    // but none leads back to its start, and logging both soups must come to an end.
    RunCases({
        {"itself", NEW_SOUP " kept = s; s.SetNamedTag(\"a\", 1); s.SetNamedSoup(\"me\", s); return \"\";", "",
         "Soup.SetNamedTag> sub-soup parameter would make a cycle", keptUnchanged, "1a"},
        {"itself while empty", NEW_SOUP " kept = s; s.SetNamedSoup(\"me\", s); return \"\";", "",
         "Soup.SetNamedTag> sub-soup parameter would make a cycle", "return \"\" + kept.CountTags();", "0"},
        {"one holding it",
         NEW_SOUP " kept = s; Soup mid = ConstructorsBase.NewSoup(); Soup top = ConstructorsBase.NewSoup(); "
         "s.SetNamedTag(\"a\", 1); mid.SetNamedSoup(\"s\", s); top.SetNamedSoup(\"mid\", mid); "
         "s.SetNamedSoup(\"top\", top); return \"\";",
         "", "Soup.SetNamedTag> sub-soup parameter would make a cycle", keptUnchanged, "1a"},
        {"the same soup through another object",
         NEW_SOUP " kept = s; Soup holder = ConstructorsBase.NewSoup(); s.SetNamedTag(\"a\", 1); "
         "holder.SetNamedSoup(\"s\", s); Soup dup = ConstructorsBase.NewSoup(); dup.Copy(holder); "
         "s.SetNamedSoup(\"h\", holder); return \"\";",
         "", "Soup.SetNamedTag> sub-soup parameter would make a cycle", keptUnchanged, "1a"},
        {"unique: itself", NEW_SOUP " kept = s; s.SetNamedTag(\"a\", 1); s.AddUniqueNamedSoup(s); return \"\";", "",
         "Soup.AddUniqueNamedSoup> sub-soup parameter would make a cycle", keptUnchanged, "1a"},
        {"unique: one holding it",
         NEW_SOUP " kept = s; Soup top = ConstructorsBase.NewSoup(); s.SetNamedTag(\"a\", 1); "
         "top.AddUniqueNamedSoup(s); s.AddUniqueNamedSoup(top); return \"\";",
         "", "Soup.AddUniqueNamedSoup> sub-soup parameter would make a cycle", keptUnchanged, "1a"},
        // Sharing without a cycle stays allowed: one sub-soup under two
        // names, and a soup in two parents.
        {"shared twice, no cycle",
         NEW_SOUP " Soup sub = ConstructorsBase.NewSoup(); Soup other = ConstructorsBase.NewSoup(); "
         "s.SetNamedSoup(\"a\", sub); s.SetNamedSoup(\"b\", sub); other.SetNamedSoup(\"s\", s); "
         "other.SetNamedSoup(\"sub\", sub); s.Log(); other.Log(); return s.CountTags() + \",\" + other.CountTags();",
         "2,2", ""},
    });
}

}  // namespace
