// Searching by category, listing authors, backing up and importing keywords.
#include <cstdio>
#include <set>
#include <string>

#include "app/Commands.h"
#include "app/commands/CommandSupport.h"
#include "assetdb/QelAssetHandle.h"
#include "assetdb/QelAssetInfo.h"
#include "assetdb/QelFilter.h"
#include "assetdb/QelRequests.h"
#include "core/InstallPaths.h"
#include "results/ResultsLog.h"
#include "soup/SoupPtr.h"

namespace {

QelFilterElementPtr BoolElement(int32_t field) { return std::make_unique<QelFilterElementBool>(field); }

}  // namespace

int CommandSearchByCategory(CommandArgs& args) {
    auto filter = std::make_unique<QelFilterElementGroup>();
    const bool everywhere = args.argument == Ryn::PString("-a");
    Ryn::PString list;
    if (everywhere) {
        list = Ryn::PString(args.argc >= 4 ? args.argv[3] : "").Upper();
        if (list.IsEmpty()) {
            AddError(args.log, "Missing category parameter.");
            return -1;
        }
        filter->Add(std::make_unique<QelFilterElementString>(kQelStringCategoryList, list));
    } else {
        // Without "-a" only assets installed here count.
        list = args.argument.Upper();
        filter->Add(std::make_unique<QelFilterElementString>(kQelStringCategoryList, list));
        filter->Add(BoolElement(kQelBoolLocal));
    }

    KUIDList found;
    QueryAssets(filter.get(), found);
    const int count = found.Count();
    if (count == 0) {
        const std::string why = std::string(everywhere ? "No asset" : "No installed asset") +
                                " matches the category list '" + std::string(list.View()) + "'.";
        AddError(args.log, why.c_str());
        return -1;
    }

    std::printf("+ %u : assets matching the specified criteria\n", unsigned(count));
    // The listing goes out in one write: a printf and an interned tag per
    // line cost more than the rest of the client's part of the search.
    std::string listing;
    listing.reserve(size_t(count) * 32);
    int index = 0;
    for (auto it = found.Begin(); !it.IsEnd(); it.Next()) {
        listing += "+ #";
        listing += std::to_string(index++);
        listing += " : ";
        it.Get()->AppendTagText(listing);
        listing += '\n';
    }
    std::fwrite(listing.data(), 1, listing.size(), stdout);
    return 0;
}

int CommandAuthors(CommandArgs&) {
    QelFilterElementGroup filter;
    filter.Add(BoolElement(kQelBoolLocal));
    filter.Add(BoolElement(kQelBoolLocallyAvailable));
    filter.Add(BoolElement(kQelBoolLocallyEnabled));

    KUIDList found;
    QueryAssets(&filter, found);

    // Names are lower-cased by the user-name cache; byte order sorts them.
    std::set<std::string> names;
    for (auto it = found.Begin(); !it.IsEnd(); it.Next()) {
        QelAssetInfo info;
        GetAssetInfo(*it.Get(), info, kQelAssetInfoAll);
        const Ryn::PString name = GetAssetAuthorName(info.author);
        if (!name.IsEmpty()) names.insert(std::string(name.View()));
    }
    for (const std::string& name : names) std::printf("%s\n", name.c_str());
    return 0;
}

int CommandBackupKeywords(CommandArgs& args) {
    const char* fileName = args.argument.IsEmpty() ? "KeywordsBackup.dat" : args.argument.c_str();

    QelFilterElementGroup everything;
    KUIDList found;
    QueryAssets(&everything, found);

    SoupPtr backup;
    backup.EnsureSoup();
    for (auto it = found.Begin(); !it.IsEnd(); it.Next()) {
        const Ryn::String keywords = GetAssetKeywords(*it.Get());
        backup.SetNamedTag(it.Get()->ToTagString(), keywords.View());
    }
    // The working folder is the program's own: the file lands beside it.
    if (backup.SaveToFile("", fileName, "txt")) return 0;
    const std::string why = "Unable to write the keyword backup '" + os::GetWorkingFolder() + "/" + fileName + "'.";
    AddError(args.log, why.c_str());
    return -1;
}

int CommandImportKeywords(CommandArgs& args) {
    const std::string path = GetInstallFolder() + "/KeywordsDump.dat";
    SoupPtr dump;
    if (!dump.LoadFromFile(nullptr, path.c_str(), "txt")) {
        AddError(args.log, ("Unable to read the keyword file '" + path + "'.").c_str());
        return -1;
    }

    const int32_t count = dump.CountTags();
    for (int32_t i = 0; i < count; ++i) {
        const Ryn::PString name = dump.GetIndexedTagName(i);
        const Ryn::PString keywords = dump.GetNamedTag(name);
        // A name that is no KUID goes as the null KUID, which the daemon ignores.
        SetAssetKeywords(KUID::Parse(name.c_str(), false), Ryn::String(keywords.View()));
    }
    return 0;
}
