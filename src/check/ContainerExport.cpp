// Writing a checked container tree back into a soup: each tag through the
// export of its type (which runs its rules), each child under its export
// name with its bound checks run, remapped kinds given back their own names.
#include <utility>

#include "check/CheckNames.h"
#include "check/Container.h"
#include "check/ErrorHandler.h"
#include "ryn/String.h"

namespace DUZIri {
namespace {

// The kind a definition was chosen for, back to the kind the configuration wrote.
Ryn::String ExportedKind(const Ryn::String& kind) {
    const CheckNames& n = Names();
    const std::pair<const Ryn::PString*, const Ryn::PString*> kBack[] = {
        {&n.doubleTrack, &n.bridge},         {&n.tunnel, &n.bridge},
        {&n.chunkyTrack, &n.track},          {&n.meshReducingTrack, &n.track},
        {&n.obsoleteTrack, &n.track},        {&n.sceneryTrackside, &n.scenery},
    };
    Ryn::AnsiString lower(kind);
    lower.ToLower();
    for (const auto& [remapped, written] : kBack) {
        if (lower.View() == remapped->View()) return written->View();
    }
    return lower;
}

}  // namespace

bool Container::ExportToSoup(SoupPtr& out) { return ExportTree(&out); }

bool Container::CheckExport() { return ExportTree(nullptr); }

bool Container::ExportTree(SoupPtr* out) {
    if (rawSoup) {
        if (out) {
            SoupPtr raw = *rawSoup;
            out->SetNamedSoup(Names().extensions, raw);
        }
        return true;
    }
    exportWrites_ = out != nullptr;
    // The export operations write into a soup; without one they only check.
    SoupPtr unused;
    SoupPtr& into = out ? *out : unused;
    bool result = true;
    for (const auto& tag : tags) {
        if (tag->name == Names().kind) tag->value = ExportedKind(tag->value);
        const ExportOperation exportTag = ExportOperationOf(tag->type);
        if (!exportTag) continue;
        // Plain floats and strings are written only while everything before
        // them passed; every other type is written whatever came before.
        if (tag->type == TagType::kFloat || tag->type == TagType::kString) {
            if (result) result = (this->*exportTag)(*tag, into);
        } else if (!(this->*exportTag)(*tag, into)) {
            result = false;
        }
    }
    exportWrites_ = true;
    for (const auto& child : children) {
        ErrorHandler::Instance()->AddTrace(child.get());
        SoupPtr childSoup;
        if (out) {
            childSoup.EnsureSoup();
            out->SetNamedSoup(child->exportName.IsEmpty() ? child->name : child->exportName, childSoup);
        }
        const bool exported = child->ExportTree(out ? &childSoup : nullptr);
        const bool checked = child->RunValidators();
        if (!exported || !checked) result = false;
    }
    return result;
}

}  // namespace DUZIri
