// The command table and its dispatch. Words are interned and lower-cased, so
// comparing handles matches a word exactly and without regard to case.
#include "app/Dispatcher.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "app/Commands.h"
#include "app/commands/CommandSupport.h"
#include "assetdb/QelClient.h"
#include "core/CommandGuard.h"
#include "results/ResultsLog.h"
#include "os/Process.h"

namespace {

// An entry whose help is left as {} keeps place 0: its word still runs, but ListedCommands leaves
// it out of the help.
struct CommandEntry {
    const char* word;  // as the help spells it; matched without regard to case
    CommandHandler handler;
    // Counts all of argv, the program's path and the word included, so the 4 of registeraccount
    // asks for at least two arguments after the word.
    int minArgc;  // a shorter command line does not match this word
    CommandHelp help;
};

// Order of comparison; the first equal word wins.
constexpr CommandEntry kCommandTable[] = {
    {"version", CommandVersion, 0, {1, "", "Display the KorvexUtil build version."}},
    {"installedversionlo", CommandInstalledVersionLo, 0, {}},
    {"installedversionhi", CommandInstalledVersionHi, 0, {}},
    {"installedbuildnumberlo", CommandInstalledBuildNumberLo, 0, {}},
    {"installedbuildnumberhi", CommandInstalledBuildNumberHi, 0, {}},
    {"echo", CommandEcho, 0, {2, " <text>", "Echo the supplied text."}},
    {"installedversion", CommandInstalledVersion, 0, {}},
    {"installedbuildnumber", CommandInstalledBuildNumber, 0, {}},
    {"setlanguage", CommandSetLanguage, 0,
     {3, " <langCode>", "Set the Korvex language to the language code supplied (eg. US, FR, RU, etc)."}},
    {"registeraccount", CommandRegisterAccount, 4, {}},
    {"closeqeldaemon", CommandCloseQelDaemon, 0, {}},
    {"installCDP", CommandInstallCDP, 0, {4, " <PATH>", "Install an asset from a CDP file."}},
    {"installfrompath", CommandInstallFromPath, 0, {5, " <PATH>", "Install an asset from a directory."}},
    {"installfromdpx", CommandInstallFromDpx, 0, {6, " <KUID>", "Install an asset from the Zelpo Depotrix."}},
    {"importconsists", CommandImportConsists, 0,
     {19, " <PATH>", "Import an old style Terravant consist list, creating consist assets for any unknown entries."}},
    {"edit", CommandEdit, 0, {7, " <KUID>", "Open an asset for editing."}},
    {"printconfig", CommandPrintConfig, 0, {8, " <KUID>", "Print a config file to stdout."}},
    {"compile", CommandCompile, 0, {22, " <PATH>", "Compile a script file."}},
    {"qelcommandhost", CommandQelCommandHost, 0, {}},
    {"encrypt", CommandEncrypt, 0, {23, " <PATH>", "Encrypt a script file (gs --> gse)."}},
    {"listbuilds", CommandListBuilds, 0, {24, " <PATH>", "Print the list of installed build numbers to a file"}},
    {"commit", CommandCommit, 0, {11, " <KUID>", "Commit any edits that have been made to the specified asset."}},
    {"revert", CommandRevert, 0, {12, " <KUID>", "Discard any edits that have been made to the specified asset."}},
    {"delete", CommandDelete, 0, {13, " <KUID>", "Delete the specified asset from disk."}},
    {"generateKUID", CommandGenerateKUID, 0, {14, "", "Generate a new KUID number in the local user's KUID range."}},
    {"repairdatabase", CommandRepairDatabase, 0, {16, "", "Repairs the Korvex Asset Database."}},
    {"compresstexture", CommandCompressTexture, 0, {}},
    {"authors", CommandAuthors, 0, {17, "", "List of all the authorIDs that have content in the game."}},
    {"searchbycategory", CommandSearchByCategory, 0,
     {18, " [-a] <CatgoryList> ",
      "List all the local assets with a category set in this format, \"CMP;MESH|BD;-ACTV|VE|SCEN\". "
      "Use the -a parameter if you want to search the Depotrix as well."}},
    {"status", CommandStatus, 0, {20, " <KUID>", "Print the status of the specified asset."}},
    {"validate", CommandValidate, 0,
     {21, " <KUID>", "Perform validation and display any errors or warnings relating to this asset."}},
    {"createCDP", CommandCreateCDP, 0,
     {15, " <Output Filename.cdp> <kuid1> <kuid2> <kuidX> ...", "Export assets to a CDP file."}},
    {"dpxparse", CommandDpxParse, 0, {}},
    {"dpxdeleteall", CommandDpxDeleteAll, 0, {}},
    {"backupkeywords", CommandBackupKeywords, 0, {9, "", "Backup all the keywords of your assets."}},
    {"importkeywords", CommandImportKeywords, 0, {10, "", "Import keywords into the Korvex Asset Database."}},
};

// Also the size of the array InternedWords makes, where index i stands for the same command as in
// the table.
constexpr size_t kCommandCount = sizeof kCommandTable / sizeof kCommandTable[0];

// The listed commands hold the places 1 to their number, each once.
constexpr bool HelpPlacesAreDense() {
    // With as many places to test as there are listed entries, one holder for each place leaves no
    // entry over with a higher number. Places 1, 2 and 4 give listed = 3, and place 3 has no
    // holder; places 1, 2 and 2 also give 3, and place 2 has two holders. Both return false.
    size_t listed = 0;
    for (const CommandEntry& entry : kCommandTable) listed += entry.help.place > 0;
    for (size_t place = 1; place <= listed; ++place) {
        size_t holders = 0;
        for (const CommandEntry& entry : kCommandTable) holders += size_t(entry.help.place) == place;
        if (holders != 1) return false;
    }
    return true;
}
// A gap or a duplicate among the places stops the build, so a command added to or taken out of the
// help needs the places after it renumbered.
static_assert(HelpPlacesAreDense());

// The table's words, interned once.
const Ryn::PString* InternedWords() {
    // The lambda runs on the first call only, and the language makes other threads wait for it.
    // The array is never deleted, so the handles stay valid until the process ends.
    static const Ryn::PString* words = [] {
        auto* list = new Ryn::PString[kCommandCount];
        // DispatchCommand lower-cases the typed word as well. Both sides need it, because handles
        // are compared and not letters: the table's installCDP is interned as installcdp.
        for (size_t i = 0; i < kCommandCount; ++i) list[i] = Ryn::PString::LowerOf(kCommandTable[i].word);
        return list;
    }();
    return words;
}

// Whether the command already filed why its requests went unanswered.
bool SaysDatabaseStoppedAnswering(ResultsLog& log) {
    // The text is compared as a prefix without its last character, so an entry that goes on
    // differently from that point, for instance with more detail, still counts as said.
    std::string_view words = kDatabaseStoppedAnswering;
    words.remove_suffix(1);
    log.Lock();
    bool said = false;
    // A match ends the loop through its condition and not by a return, so the Unlock below is
    // reached on every normal way out.
    for (auto it = log.GetEntries().Begin(); !said && !it.IsEnd(); it.Next())
        said = it.Get()->Is(Severity::Error) && it.Get()->text.View().starts_with(words);
    log.Unlock();
    return said;
}

}  // namespace

// Finds the first table entry that matches argv[1] and returns its handler's result. Without a
// word the empty string is looked up; it equals no entry of the table, so the call ends in the
// error at the bottom.
int DispatchCommand(ResultsLog& log, int argc, char** argv) {
    Ryn::PString word = Ryn::PString(argc >= 2 ? argv[1] : "").Lower();
    // Only `argument` is lower-cased. A handler that needs the case as typed, such as one taking a
    // path, has to read argv[2] itself.
    CommandArgs args{log, argc, argv, argc >= 3 ? Ryn::PString(argv[2]).Lower() : Ryn::PString()};
    const Ryn::PString* words = InternedWords();
    for (size_t i = 0; i < kCommandCount; ++i) {
        // A command line that is too short moves on to the later entries instead of failing here.
        // "registeraccount name" has argc 3, below 4, matches nothing further down and gets the
        // same error as an unknown word.
        if (words[i] != word || argc < kCommandTable[i].minArgc) continue;
        // The count is taken before the handler and compared after it, so only requests that went
        // unanswered during this command matter, not those of an earlier batch line.
        const uint32_t unanswered = QelClient::CountUnansweredRequests();
        const int result = kCommandTable[i].handler(args);
        // Whatever else the command made of the missing replies, this is why.
        if (QelClient::CountUnansweredRequests() != unanswered && !SaysDatabaseStoppedAnswering(log))
            AddError(log, std::string(kDatabaseStoppedAnswering).c_str());
        // The handler's own code is returned even when the error above was added, so a command
        // that reports success keeps that exit code.
        return result;
    }
    // Reached for an empty word, an unknown word and a word with too few arguments alike.
    AddError(log, "Invalid argument, please check the help for the list of valid argument\n");
    return kExitFailure;
}

int DispatchCommandGuarded(ResultsLog& log, EngineObjects&, int argc, char** argv) {
    SetCommandGuard();
    try {
        return DispatchCommand(log, argc, argv);
    } catch (...) {
        // This ends a batch run as well: RunBatchFile gets no control back, so it neither prints
        // this line's log nor runs the lines that follow.
        os::TerminateCurrentProcess(kExitException);
    }
}

// The table stands in order of comparison, the help in order of place, so the entries are picked
// first and sorted afterwards. The handler goes along so that the help text can tell which command
// needs further lines.
std::vector<ListedCommand> ListedCommands() {
    std::vector<ListedCommand> listed;
    for (const CommandEntry& entry : kCommandTable)
        if (entry.help.place > 0) listed.push_back({entry.word, entry.handler, entry.help});
    // std::sort may reorder equal elements, but the static_assert above rules out equal places, so
    // the order is fixed.
    std::sort(listed.begin(), listed.end(),
              [](const ListedCommand& a, const ListedCommand& b) { return a.help.place < b.help.place; });
    return listed;
}

// Takes in the words the help does not list too, in the table's order.
std::vector<std::string> CommandWords() {
    std::vector<std::string> words;
    for (const CommandEntry& entry : kCommandTable) {
        std::string word = entry.word;
        // std::tolower is undefined for negative values other than EOF, hence the unsigned char
        // parameter.
        std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        words.push_back(std::move(word));
    }
    return words;
}
