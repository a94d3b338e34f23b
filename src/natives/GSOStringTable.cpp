/*
 * Looks up an asset's localised strings for scripts and puts up to ten numbered parameters into
 * them. The constructor takes a reference on the spec and keeps its string table, and the
 * destructor gives the reference back. SetParam and ClearParams change the parameters, which stay
 * set from call to call, and GetString fills the current ones into the text it finds.
 */
#include "natives/GSOStringTable.h"

#include "assetdb/SpecCache.h"
#include "natives/NativeBindings.h"
#include "natives/NativeParams.h"
#include "results/InterfaceText.h"
#include "script/runtime/GSStack.h"

namespace {

constexpr const char kTableName[] = "string-table";
constexpr const char kLanguageId[] = "$main_language";
constexpr const char kDefaultLanguage[] = "english";

}  // namespace

std::string SubstituteStringParams(std::string_view text,
                                   const std::array<Ryn::PString, GSOStringTable::kParams>& params) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        // With parameter 1 set to "Bob", "Hi $1, $$5" gives "Hi Bob, $5", and "$12" gives "Bob2",
        // as one digit is read. A "$" at the end or before any other character stays in the text.
        if (c != '$' || at + 1 == text.size()) {
            out += c;
            continue;
        }
        const char next = text[at + 1];
        if (next == '$') {
            out += '$';
            ++at;
        } else if (next >= '0' && next <= '9') {
            out += params[std::size_t(next - '0')].View();
            ++at;
        } else {
            out += c;
        }
    }
    return out;
}

GSOStringTable::GSOStringTable(PlovendrikSpec* spec) : spec_(spec) {
    if (spec_) {
        spec_->AddReference();
        table_ = spec_->GetConfig().GetNamedSoup(Ryn::PString(kTableName));
    }
}

GSOStringTable::~GSOStringTable() { ReleaseAssetSpec(spec_); }

GSOStringTable* GSOStringTable::Create(GSRuntime::GSContext* context, PlovendrikSpec* spec) {
    return MakeNativeObject<GSOStringTable>(ScriptClassRecord::StringTable, context, spec);
}

void GSOStringTable::GetLanguage(GSRuntime::GSStack* stack) {
    // A missing id reads as "" here, not as itself.
    const Ryn::PString language = InterfaceTextDB::Instance().GetString(Ryn::PString(kLanguageId), false);
    PushText(stack, context, language.IsEmpty() ? Ryn::PString(kDefaultLanguage) : language);
}

void GSOStringTable::ClearParams(GSRuntime::GSStack*) {
    for (Ryn::PString& param : params_) param = Ryn::PString();
}

void GSOStringTable::SetParam(GSRuntime::GSStack* stack) {
    Ryn::PString value;
    if (!FetchStringParam(stack, 2, value, true)) return;
    const int32_t index = GSRuntime::WordInt(stack->GetParam(1));
    // The unsigned cast lets one test cover both ends: -1 becomes 4294967295 and is refused like
    // 10.
    if (uint32_t(index) >= uint32_t(kParams)) {
        RaiseNativeErrorF("StringTable.SetParam> index (%d) out of range (0..9)", index);
        return;
    }
    params_[std::size_t(index)] = value;
}

void GSOStringTable::GetString(GSRuntime::GSStack* stack) {
    Ryn::PString name;
    if (!FetchStringParam(stack, 1, name, true)) return;
    // An empty name gives an empty string, with no lookup in either source.
    if (name.IsEmpty()) {
        PushText(stack, context, name);
        return;
    }
    name = Ryn::PString::LowerOf(name.View());
    // The asset's own string wins. A name it lacks is sought among the scenario strings, and the
    // parameters are put into that text too.
    const Ryn::PString text = table_.HasNamedTag(name) ? table_.GetNamedTag(name)
                                                       : InterfaceTextDB::Instance().GetScenarioString(name);
    stack->PushString(context, SubstituteStringParams(text.View(), params_).c_str());
}

void RegisterStringTableNatives(GSRuntime::GSMachine& machine) {
    static const MemberNativeRow<GSOStringTable> kNatives[] = {
        {"string", "GetLanguage()", &GSOStringTable::GetLanguage},
        {"void", "ClearParams()", &GSOStringTable::ClearParams},
        {"void", "SetParam(int,string)", &GSOStringTable::SetParam},
        {"string", "GetString(string)", &GSOStringTable::GetString},
    };
    AddMemberNatives(machine, "StringTable", kNatives);
}
