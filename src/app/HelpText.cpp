#include "app/HelpText.h"

#include <algorithm>
#include <string_view>

namespace {

struct HelpLine {
    const char* form;
    const char* description;
};

constexpr HelpLine kCommands[] = {
    {"help", "Display this help text."},
    {"version", "Display the KorvexUtil build version."},
    {"echo <text>", "Echo the supplied text."},
    {"setlanguage <langCode>", "Set the Korvex language to the language code supplied (eg. US, FR, RU, etc)."},
    {"installCDP <PATH>", "Install an asset from a CDP file."},
    {"installfrompath <PATH>", "Install an asset from a directory."},
    {"installfromdpx <KUID>", "Install an asset from the Zelpo Depotrix."},
    {"edit <KUID>", "Open an asset for editing."},
    {"printconfig <KUID>", "Print a config file to stdout."},
    {"backupkeywords", "Backup all the keywords of your assets."},
    {"importkeywords", "Import keywords into the Korvex Asset Database."},
    {"commit <KUID>", "Commit any edits that have been made to the specified asset."},
    {"revert <KUID>", "Discard any edits that have been made to the specified asset."},
    {"delete <KUID>", "Delete the specified asset from disk."},
    {"generateKUID", "Generate a new KUID number in the local user's KUID range."},
    {"createCDP <Output Filename.cdp> <kuid1> <kuid2> <kuidX> ...", "Export assets to a CDP file."},
    {"repairdatabase", "Repairs the Korvex Asset Database."},
    {"authors", "List of all the authorIDs that have content in the game."},
    {"searchbycategory [-a] <CatgoryList> ",
     "List all the local assets with a category set in this format, \"CMP;MESH|BD;-ACTV|VE|SCEN\". "
     "Use the -a parameter if you want to search the Depotrix as well."},
    {"importconsists <PATH>",
     "Import an old style Terravant consist list, creating consist assets for any unknown entries."},
    {"status <KUID>", "Print the status of the specified asset."},
    {"validate <KUID>", "Perform validation and display any errors or warnings relating to this asset."},
    {"compile <PATH>", "Compile a script file."},
    {"encrypt <PATH>", "Encrypt a script file (gs --> gse)."},
    {"listbuilds <PATH>", "Print the list of installed build numbers to a file"},
    {"@<file.txt>",
     "Batch-execute a series of commands from the specified text file (every argument must be between "
     "double quotes.) Every line of that text file will be processed like a separate call to KorvexUtil."},
};

constexpr const char* kStatusLines[] = {
    ("This will output <KUID> : <Flags> : <category> : <username> where flags are a series of letters with "
     "case indicating boolean state. (Capital letters are flagged true and lowercase are flagged false.)"),
    "Ee - The asset is open for edit.",
    "Ii - The asset is installed locally.",
    "Aa - The asset is archived.",
    "Dd - The asset is on the Depotrix.",
    "Ll - The asset is locally modified.",
    "Mm - The asset has missing dependencies.",
    "Ff - The asset is faulty.",
};

constexpr HelpLine kCompileSwitches[] = {
    {"<-d>", "Display GS script documentation."},
    {"<-s>", "Silent mode."},
    {"<-bPATH>", "Specify a filepath for the compile log."},
    {"<-pPATH>", "Specify the output directory."},
    {"<-oPATH>", "Specify the output library filename."},
    {"<PATH>", "Input source file."},
    {"<-iPATH>", "Additional include path."},
};

std::string BuildHelpText() {
    std::string text =
        "Welcome to the Korvex Util Tool!\n"
        "This is a simple command line tool to perform several content management functions to "
        "install/delete/modify assets.\n";
    text += std::string(58, '-') + "\n";
    for (const HelpLine& line : kCommands) {
        text += std::string("KorvexUtil ") + line.form + " - " + line.description + "\n";
        std::string_view form = line.form;
        if (form.starts_with("status ")) {
            for (const char* status : kStatusLines) text += std::string("\t") + status + "\n";
        } else if (form.starts_with("compile ")) {
            for (const HelpLine& sw : kCompileSwitches) {
                std::string name = sw.form;
                name.resize(std::max<size_t>(name.size(), 11), ' ');
                text += "\t" + name + sw.description + "\n";
            }
        }
    }
    return text;
}

}  // namespace

const std::string& GetHelpText() {
    static const std::string text = BuildHelpText();
    return text;
}
