// Turning old consist lists into consist assets.
#include <string>

#include "app/Commands.h"
#include "app/commands/CommandSupport.h"
#include "app/ProgramState.h"
#include "assetdb/QelAssetHandle.h"
#include "assetdb/QelFilter.h"
#include "assetdb/QelRequests.h"
#include "core/PathHelpers.h"
#include "results/ResultsLog.h"
#include "os/Process.h"
#include "soup/SoupPtr.h"

namespace {

// Overload beside the shared two-argument AddError: an empty context files the message under no
// asset, for errors met before there is an asset to name.
void AddError(ResultsLog& log, const KorvexPropertyPtr& context, const char* text) {
    log.AddMessage(Severity::Error, context, Ryn::String(text));
}

// Builds the numbered tag names: "car-%d" with 3 gives "car-3". The format must hold exactly one
// integer conversion, since n is the only value passed.
Ryn::PString Numbered(const char* format, int32_t n) {
    Ryn::AnsiString text;
    text.Setf(format, n);
    return Ryn::PString(text.View());
}

// Installed, listed, non-obsolete consists: those a train may already stand for.
bool ConsistExists(const Ryn::String& trainName) {
    QelFilterElementGroup filter;
    filter.Add(std::make_unique<QelFilterElementString>(kQelStringCategoryList, Ryn::PString("CN")));
    filter.Add(std::make_unique<QelFilterElementBool>(kQelBoolLocal));
    filter.Add(std::make_unique<QelFilterElementBool>(kQelBoolLocallyAvailable));
    filter.Add(std::make_unique<QelFilterElementBool>(kQelBoolListingPrivilege));
    filter.AddNegated(std::make_unique<QelFilterElementBool>(kQelBoolObsolete));

    KUIDList found;
    QueryAssets(&filter, found);
    // The filter does not test the name, so each match's name is fetched and compared here,
    // ignoring case: "Coal Drag" counts as existing when "coal drag" is found.
    const Ryn::AnsiString wanted(trainName);
    for (auto it = found.Begin(); !it.IsEnd(); it.Next())
        if (wanted.EqualsIgnoreCase(GetAssetName(*it.Get()).View())) return true;
    return false;
}

// Fills the new consist's configuration from the old train.
void FillConsistConfig(SoupPtr& config, const Ryn::PString& trainName, const SoupPtr& cars) {
    // The configuration arrives already loaded from the new asset's own file; only the tags named
    // in this function are set on it.
    config.SetNamedTag("kind", "consist");
    config.SetNamedTag("username", trainName.View());
    config.SetNamedTag("korvex-build", 3.1f);

    SoupPtr consistList;
    consistList.EnsureSoup();
    // Gathers each car's asset once for the table below. Cars A, B, A give three entries in the
    // consist list but only two in "kuid-table".
    QelKUIDSet distinct;
    // No count is stored, so the first missing number ends the list: with car-0, car-1 and car-3
    // present, only the first two are taken.
    for (int32_t c = 0;; ++c) {
        const Ryn::PString carTag = Numbered("car-%d", c);
        if (!cars.HasNamedTag(carTag)) break;
        const KUID kuid = cars.GetNamedTagAsKUID(carTag, NullKUID);
        SoupPtr car;
        car.EnsureSoup();
        car.SetNamedTag("car-kuid", kuid);
        // A missing number becomes 0 and a missing direction false, so an incomplete car is still
        // kept.
        car.SetNamedTag("car-num", cars.GetNamedTagAsInt(Numbered("num-%d", c), 0));
        car.SetNamedTag("car-dir", cars.GetNamedTagAsBool(Numbered("dir-%d", c), false));
        consistList.SetNamedSoup(carTag, car);
        // A car that names no asset is no dependency.
        if (kuid != NullKUID) distinct.insert(kuid);
    }
    config.SetNamedSoup("consist-list", consistList);

    SoupPtr table;
    table.EnsureSoup();
    int32_t index = 0;
    for (const KUID& kuid : distinct) table.SetNamedTag(Numbered("%d", index++), kuid);
    config.SetNamedSoup("kuid-table", table);
}

// Skipped files no error and leaves the command's exit code alone; only Failed changes it.
enum class ImportResult { Imported, Skipped, Failed };

// Creates, fills and commits one consist. A consist that cannot be completed
// is reverted, so no bare asset is committed or left open.
ImportResult ImportTrain(ResultsLog& log, const SoupPtr& train) {
    const Ryn::PString name("name");
    const Ryn::PString list("list");
    if (!train.HasNamedTag(name) || !train.HasNamedTag(list)) return ImportResult::Skipped;
    const Ryn::PString trainName = train.GetNamedTag(name);
    if (ConsistExists(Ryn::String(trainName.View()))) return ImportResult::Skipped;

    // From here on an asset exists, so every later path must end in a commit or in the revert
    // below.
    QelAssetHandle handle = CreateAsset(NullKUID, true, Ryn::String());
    if (!handle.IsSet()) {
        AddError(log, KorvexPropertyPtr(), "Unable to create a consist asset.");
        return ImportResult::Failed;
    }
    KorvexPropertyPtr context;
    context.Attach(new KorvexPropertyAssetID(Ryn::PString("AssetID"), handle.GetKUID()));

    Ryn::PString location;
    Ryn::String folder;
    const bool opened = OpenAssetForEdit(handle, location, folder);
    // The file name is appended without a separator, so the folder text has to bring its own.
    const std::string configPath = folder.Std() + "config.txt";
    SoupPtr config;
    // Stays null while all goes well. The first failing step sets it and the later steps are
    // passed over, so one revert and one message serve them all.
    const char* failure = nullptr;
    if (!opened) {
        failure = "Unable to open the new consist for edit.";
    } else if (!config.LoadFromFile(location.c_str(), configPath.c_str(), nullptr)) {
        failure = "Unable to read the new consist's configuration.";
    } else {
        FillConsistConfig(config, trainName, train.GetNamedSoup(list));
        // The configuration must be written before the commit, which is tried only when the save
        // succeeded.
        if (!config.SaveToFile(location.c_str(), configPath.c_str(), "txt"))
            failure = "Unable to write the new consist's configuration.";
        else if (!CommitAsset(handle, 0, &log, nullptr))
            failure = "Unable to commit the new consist.";
    }
    if (!failure) return ImportResult::Imported;

    // A failed commit also comes here. The context already holds the asset's KUID, so the error
    // can still name it after the revert.
    RevertAsset(handle, nullptr);
    AddError(log, context, failure);
    return ImportResult::Failed;
}

}  // namespace

int CommandImportConsists(CommandArgs& args) {
    UserFolderScope scope;
    if (args.argument.IsEmpty()) {
        AddError(args.log, KorvexPropertyPtr(), "Missing input path parameter.");
        return -1;
    }
    // The path keeps its case; a relative one names a file where the user stood.
    const std::string given = args.argv[2];
    const std::string path = IsAbsolutePath(given.c_str()) ? given : GetUserFolder() + "/" + given;
    SoupPtr consists;
    if (!consists.LoadFromFile(nullptr, path.c_str(), nullptr)) {
        AddError(args.log, KorvexPropertyPtr(), "Invalid input path.");
        return -1;
    }

    bool failed = false;
    // Trains are numbered from 0 without gaps, like the cars. A failed train is remembered but
    // does not stop the ones after it.
    for (int32_t t = 0;; ++t) {
        const Ryn::PString trainTag = Numbered("train-%d", t);
        if (!consists.HasNamedTag(trainTag)) break;
        if (ImportTrain(args.log, consists.GetNamedSoup(trainTag)) == ImportResult::Failed) failed = true;
    }
    // A file with no "train-0", or one whose trains were all skipped, still returns 0.
    return failed ? -1 : 0;
}
