/*
 * Builds the help text on the first request and hands out the same string from then on. The text
 * is an introduction, the help word itself, the dispatcher's listed commands in their order and
 * finally the batch form. The commands come from ListedCommands, so a new one shows up here
 * through its table entry alone. Only the status and compile commands get extra lines, which are
 * kept here and chosen by handler.
 */
#include "app/HelpText.h"

#include <algorithm>
#include <string>

#include "app/Commands.h"
#include "app/Dispatcher.h"

namespace {

struct HelpLine {
    const char* form;
    const char* description;
};

// The program's own words around the dispatcher's commands: first the help
// itself, last the batch form.
constexpr HelpLine kHelpLine = {kHelpWord, "Display this help text."};
constexpr HelpLine kBatchLine = {
    "@<file.txt>",
    "Batch-execute a series of commands from the specified text file (every argument must be between "
    "double quotes.) Every line of that text file will be processed like a separate call to KorvexUtil."};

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

// The description is appended as a C string and must not be null, so each table entry with a place
// needs one.
void AddLine(std::string& text, const std::string& form, const char* description) {
    text += "KorvexUtil " + form + " - " + description + "\n";
}

// What the help says below a command's own line.
void AddDetails(std::string& text, CommandHandler handler) {
    // Comparing handlers and not words keeps these details in place when a command's word changes
    // in the table.
    if (handler == &CommandStatus) {
        for (const char* status : kStatusLines) text += std::string("\t") + status + "\n";
    } else if (handler == &CommandCompile) {
        for (const HelpLine& sw : kCompileSwitches) {
            std::string name = sw.form;
            // Pads the switch to 11 columns: "<-d>" gets seven blanks, "<-bPATH>" three. The max
            // keeps resize from cutting a longer form short.
            name.resize(std::max<size_t>(name.size(), 11), ' ');
            text += "\t" + name + sw.description + "\n";
        }
    }
}

std::string BuildHelpText() {
    std::string text =
        "Welcome to the Korvex Util Tool!\n"
        "This is a simple command line tool to perform several content management functions to "
        "install/delete/modify assets.\n";
    text += std::string(58, '-') + "\n";
    AddLine(text, kHelpLine.form, kHelpLine.description);
    for (const ListedCommand& command : ListedCommands()) {
        // The arguments bring their own leading blank: "echo" and " <text>" become "KorvexUtil
        // echo <text> - Echo the supplied text."
        AddLine(text, std::string(command.word) + command.help.arguments, command.help.description);
        AddDetails(text, command.handler);
    }
    AddLine(text, kBatchLine.form, kBatchLine.description);
    return text;
}

}  // namespace

// The reference stays valid until static objects are destroyed at exit, so callers need no copy.
const std::string& GetHelpText() {
    static const std::string text = BuildHelpText();
    return text;
}
