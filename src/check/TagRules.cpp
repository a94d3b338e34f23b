// PLACEHOLDER: replaced by the rules' own file.
#include "check/TagRules.h"

#include "check/CheckNames.h"
#include "check/DataManager.h"

namespace DUZIri {

namespace Rules {
bool IsTracksideType(Tag&, const SoupPtr&) { return true; }
bool NeedCollateMeshes(Tag&, const SoupPtr&) { return true; }
bool IsPositive(Tag&, const SoupPtr&) { return true; }
bool IsNotZero(Tag&, const SoupPtr&) { return true; }
bool ScriptFileExists(Tag&, const SoupPtr&) { return true; }
bool Range(Tag&, const SoupPtr&) { return true; }
bool ArraySize(Tag&, const SoupPtr&) { return true; }
bool NotOwnParent(Tag&, const SoupPtr&) { return true; }
bool MustBeOwnParent(Tag&, const SoupPtr&) { return true; }
bool MustBeInLightContainer(Tag&, const SoupPtr&) { return true; }
bool MustBePaired(Tag&, const SoupPtr&) { return true; }
}  // namespace Rules

const TagRuleTableType& TagRuleTable() {
    static const TagRuleTableType table = {{
        {Ryn::PString("istracksidetype"), Rules::IsTracksideType},
        {Ryn::PString("needcollatemeshes"), Rules::NeedCollateMeshes},
        {Ryn::PString("ispositive"), Rules::IsPositive},
        {Ryn::PString("isnotzero"), Rules::IsNotZero},
        {Ryn::PString("scriptfileexists"), Rules::ScriptFileExists},
        {Ryn::PString("range"), Rules::Range},
        {Ryn::PString("arraysize"), Rules::ArraySize},
        {Ryn::PString("notownparent"), Rules::NotOwnParent},
        {Ryn::PString("mustbeownparent"), Rules::MustBeOwnParent},
        {Ryn::PString("mustbeinlightcontainer"), Rules::MustBeInLightContainer},
        {Ryn::PString("mustbepaired"), Rules::MustBePaired},
    }};
    return table;
}

std::vector<float> ParseFloatList(const char*) { return {}; }
bool CheckArraySize(Tag&, int32_t) { return true; }
bool CheckKUIDReference(Tag&) { return true; }

AssetLookup& DataManager::GetAssetLookup() { return *assetLookup_; }
void DataManager::SetAssetLookup(AssetLookup* lookup) { assetLookup_ = lookup; }

}  // namespace DUZIri
