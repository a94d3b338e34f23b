// encrypt, end to end: the real korvexutil packs a source of the folder the
// user stands in, and refuses anything that is not a readable ".gs".
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/Bytes.h"
#include "support/CommandRuns.h"

namespace {

namespace fs = std::filesystem;

const std::string kInvalid = "- <NULL> : Invalid file path.\n" + Summary(1);

class EncryptCommand : public CommandTreeTest {
protected:
    Bytes Read(const std::string& relative) const {
        std::ifstream in(Path(relative), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

TEST_F(EncryptCommand, PacksTheSourceBesideIt) {
    tree.WriteFile("work/x.gs", "abc");
    tree.WriteFile("work/Mixed.GS", "hello!");
    Expect({"encrypt", "x.gs"}, 0, kOk, Path("work"));
    EXPECT_EQ(Read("work/x.gse"), Hex("01000000 00000000 08000000 00000000 7c2a44b3 c1 d84f11"));
    // The path keeps its case; the extension is matched in any case.
    Expect({"encrypt", "Mixed.GS"}, 0, kOk, Path("work"));
    EXPECT_EQ(Read("work/Mixed.gse"), Hex("01000000 00000000 0b000000 00000000 792a44b3 c1 d1481ea9d992"));
    Expect({"encrypt", Path("work/x.gs")}, 0, kOk);
}

TEST_F(EncryptCommand, RefusesWhatCannotBePacked) {
    tree.WriteFile("work/a.txt", "abc");
    tree.WriteFile("work/empty.gs", "");
    tree.WriteFile("work/locked.gs", "abc");
    fs::create_directories(Path("work/locked.gse/inside"));
    Expect({"encrypt"}, 255, kInvalid, Path("work"));
    Expect({"encrypt", "a.txt"}, 255, kInvalid, Path("work"));
    Expect({"encrypt", "missing.gs"}, 255, kInvalid, Path("work"));
    Expect({"encrypt", "empty.gs"}, 255, kInvalid, Path("work"));
    // A save that fails is a failure, not a done command.
    Expect({"encrypt", "locked.gs"}, 255, kInvalid, Path("work"));
    for (const char* name : {"work/a.gse", "work/a.txt.gse", "work/missing.gse", "work/empty.gse"}) {
        EXPECT_FALSE(fs::exists(Path(name))) << name;
    }
    EXPECT_TRUE(fs::is_directory(Path("work/locked.gse/inside")));
}

}  // namespace
