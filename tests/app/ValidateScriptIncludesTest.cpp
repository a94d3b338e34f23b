// validate of an asset whose script includes what lies outside its search
// folders, end to end: the real korvexutil asks the real qeldaemon, whose
// command host compiles the script and must refuse the name with the
// compiler's own message instead of reading (and reporting on) the file.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>

#include "support/CommandRuns.h"
#include "support/InstallTree.h"

namespace {

namespace fs = std::filesystem;

// Its fault is on line 3: a host that read it would report "(3)".
const std::string kOutside = "class Outside\n{\n  void f() { x = ; }\n};\n";

class ValidateScriptIncludes : public CommandTreeTest {};

}  // namespace

TEST_F(ValidateScriptIncludes, NamesOutsideTheSearchFoldersAreNotRead) {
    tree.WriteFile("fx/rule/config.txt",
                   "kuid <kuid:5:30>\nkind \"behavior\"\nusername \"Rule\"\nkorvex-build 3.3\nscript \"rule.gs\"\n"
                   "class \"Rule\"\n");
    tree.WriteFile("fx/rule/rule.gs", "include \"gs.gs\"\nclass Rule isclass GameObject\n{\n};\n");
    Expect({"installfrompath", "fx"}, 0, "; <kuid:5:30> : Installed\n" + kOk);
    Expect({"edit", "<kuid:5:30>"}, 0, "+ <kuid:5:30> : kuid_5_30/\n" + kOk);
    Expect({"validate", "<kuid:5:30>"}, 0, kOk);

    const std::string folder = "UserData/editing/kuid_5_30/";
    tree.WriteFile("outside.gs", kOutside);
    fs::create_directories(Path(folder + "sub"));
    fs::create_symlink(Path("outside.gs"), Path(folder + "sub/linked.gs"));
    fs::create_directory_symlink(tree.Root(), Path(folder + "sub/up"));
    fs::create_symlink("/dev/zero", Path(folder + "sub/zero.gs"));
    std::string absolute = Path("outside.gs");
    for (char& c : absolute) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const std::string& name :
         {absolute, std::string("../../../outside.gs"), std::string("sub\\..\\..\\..\\..\\outside.gs"),
          std::string("sub/linked.gs"), std::string("sub/up/outside.gs"), std::string("sub/zero.gs")}) {
        SCOPED_TRACE(name);
        tree.WriteFile(folder + "rule.gs", "include \"gs.gs\"\ninclude \"" + name + "\"\nclass Rule isclass GameObject\n{\n};\n");
        Expect({"validate", "<kuid:5:30>"}, 0, "- <kuid:5:30> : Could not read file (null) " + name + ".\n" + Summary(1));
    }
}
