// The command table and its dispatch. Words are interned and lower-cased, so
// comparing handles matches a word exactly and without regard to case.
#include "app/Dispatcher.h"

#include <exception>
#include <string>
#include <string_view>

#include "app/Commands.h"
#include "app/commands/CommandSupport.h"
#include "assetdb/QelClient.h"
#include "core/CommandGuard.h"
#include "results/ResultsLog.h"
#include "os/Process.h"

namespace {

struct CommandEntry {
    const char* word;
    CommandHandler handler;
    int minArgc;  // a shorter command line does not match this word
};

// Order of comparison; the first equal word wins.
constexpr CommandEntry kCommandTable[] = {
    {"version", CommandVersion, 0},
    {"installedversionlo", CommandInstalledVersionLo, 0},
    {"installedversionhi", CommandInstalledVersionHi, 0},
    {"installedbuildnumberlo", CommandInstalledBuildNumberLo, 0},
    {"installedbuildnumberhi", CommandInstalledBuildNumberHi, 0},
    {"echo", CommandEcho, 0},
    {"installedversion", CommandInstalledVersion, 0},
    {"installedbuildnumber", CommandInstalledBuildNumber, 0},
    {"setlanguage", CommandSetLanguage, 0},
    {"registeraccount", CommandRegisterAccount, 4},
    {"closeqeldaemon", CommandCloseQelDaemon, 0},
    {"installcdp", CommandInstallCDP, 0},
    {"installfrompath", CommandInstallFromPath, 0},
    {"installfromdpx", CommandInstallFromDpx, 0},
    {"importconsists", CommandImportConsists, 0},
    {"edit", CommandEdit, 0},
    {"printconfig", CommandPrintConfig, 0},
    {"compile", CommandCompile, 0},
    {"qelcommandhost", CommandQelCommandHost, 0},
    {"encrypt", CommandEncrypt, 0},
    {"listbuilds", CommandListBuilds, 0},
    {"commit", CommandCommit, 0},
    {"revert", CommandRevert, 0},
    {"delete", CommandDelete, 0},
    {"generatekuid", CommandGenerateKUID, 0},
    {"repairdatabase", CommandRepairDatabase, 0},
    {"compresstexture", CommandCompressTexture, 0},
    {"authors", CommandAuthors, 0},
    {"searchbycategory", CommandSearchByCategory, 0},
    {"status", CommandStatus, 0},
    {"validate", CommandValidate, 0},
    {"createcdp", CommandCreateCDP, 0},
    {"dpxparse", CommandDpxParse, 0},
    {"dpxdeleteall", CommandDpxDeleteAll, 0},
    {"backupkeywords", CommandBackupKeywords, 0},
    {"importkeywords", CommandImportKeywords, 0},
};

constexpr size_t kCommandCount = sizeof kCommandTable / sizeof kCommandTable[0];

// The table's words, interned once.
const Ryn::PString* InternedWords() {
    static const Ryn::PString* words = [] {
        auto* list = new Ryn::PString[kCommandCount];
        for (size_t i = 0; i < kCommandCount; ++i) list[i] = Ryn::PString(kCommandTable[i].word);
        return list;
    }();
    return words;
}

// Whether the command already filed why its requests went unanswered.
bool SaysDatabaseStoppedAnswering(ResultsLog& log) {
    std::string_view words = kDatabaseStoppedAnswering;
    words.remove_suffix(1);
    log.Lock();
    bool said = false;
    for (auto it = log.GetEntries().Begin(); !said && !it.IsEnd(); it.Next())
        said = it.Get()->Is(Severity::Error) && it.Get()->text.View().starts_with(words);
    log.Unlock();
    return said;
}

}  // namespace

int DispatchCommand(ResultsLog& log, int argc, char** argv) {
    Ryn::PString word = Ryn::PString(argc >= 2 ? argv[1] : "").Lower();
    CommandArgs args{log, argc, argv, argc >= 3 ? Ryn::PString(argv[2]).Lower() : Ryn::PString()};
    const Ryn::PString* words = InternedWords();
    for (size_t i = 0; i < kCommandCount; ++i) {
        if (words[i] != word || argc < kCommandTable[i].minArgc) continue;
        const uint32_t unanswered = QelClient::CountUnansweredRequests();
        const int result = kCommandTable[i].handler(args);
        // Whatever else the command made of the missing replies, this is why.
        if (QelClient::CountUnansweredRequests() != unanswered && !SaysDatabaseStoppedAnswering(log))
            AddError(log, std::string(kDatabaseStoppedAnswering).c_str());
        return result;
    }
    AddError(log, "Invalid argument, please check the help for the list of valid argument\n");
    return kExitFailure;
}

int DispatchCommandGuarded(ResultsLog& log, EngineObjects&, int argc, char** argv) {
    SetCommandGuard();
    try {
        return DispatchCommand(log, argc, argv);
    } catch (...) {
        os::TerminateCurrentProcess(kExitException);
    }
}
