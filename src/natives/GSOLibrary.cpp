/*
 * Runs a script library as an object in a script context, from its making through saving and
 * loading to the calls its script makes. A Library comes from its spec, either directly or through
 * the item factory when a saved world list is read. Loaded properties wait in loadedProperties_
 * until InitialiseOnce has completed the object, and only then reach the script. The natives fetch
 * their parameters first and return without a result when a fetch fails; the work is then done by
 * the plug-in, the token classes or the script context.
 */
#include "natives/GSOLibrary.h"

#include <string>

#include "assetdb/QelAssetHandle.h"
#include "core/Diagnostics.h"
#include "natives/GSOAsset.h"
#include "natives/GSOKUID.h"
#include "natives/GSOLibrarySpec.h"
#include "natives/GSOOnlineAccess.h"
#include "natives/GSOSecurityToken.h"
#include "natives/GSOSoup.h"
#include "natives/KorvexScriptContext.h"
#include "natives/NativeBindings.h"
#include "natives/NativeClasses.h"
#include "natives/NativeParams.h"
#include "natives/NativePlugins.h"
#include "os/Assert.h"
#include "ryn/Alloc.h"
#include "script/runtime/GSArray.h"
#include "script/runtime/GSLog.h"
#include "script/runtime/GSString.h"
#include "soup/BinarySoup.h"
#include "soup/Stream.h"

using GSRuntime::GSStack;

namespace {

constexpr const char kGetPropertiesSignature[] = "$Soup@PropertyObject::GetProperties()";

// Rebuilds a Library from its saved record. The asset's KUID comes from the state of the world
// list being read, not from the record's own stream.
class LibraryItemFactory final : public WorldItemFactory {
public:
    LibraryItemFactory() : WorldItemFactory(GSOLibrary::kFactoryKey, Ryn::PString("Library")) {}

    WorldBaseItem* CreateItem(uintptr_t factoryContext, TStream& stream) override {
        // The factory context is a pointer carried as an integer; without one there is no context
        // to make the Library in.
        auto* context = reinterpret_cast<KorvexScriptContext*>(factoryContext);
        if (!context) return nullptr;
        // The predicate admits only library specs, which is what makes the static_cast below
        // valid.
        PlovendrikSpec* found = LookupAssetSpecCached(CurrentWorldListStreamState().kuid, &IsGSOLibrarySpec, 0);
        if (!found) return nullptr;
        GSOLibrary* library = static_cast<GSOLibrarySpec*>(found)->CreateLibrary(*context);
        // The lookup's reference can go now: a new Library has taken its own in its constructor.
        ReleaseAssetSpec(found);
        // The new Library is not initialised yet, so these properties are stored and wait for
        // InitialiseOnce.
        if (library) library->LoadRecordB(stream);
        return library;
    }
};

// The script's elements as a new native array of strings (0 for a null
// element); 0 when the interface refuses it.
KNIObject NativeArguments(const GSRuntime::GSArray* arguments) {
    // A null script array counts as no arguments and still gives a native array, of length 0. A
    // result of 0 therefore means a refusal, not an empty list.
    const int32_t count = arguments ? arguments->GetCount() : 0;
    const KNIObject array = KNIAllocArray(uint32_t(count));
    if (!array) return 0;
    for (int32_t i = 0; i < count; ++i) {
        GSRuntime::GSReference element = nullptr;
        arguments->GetObjectElement(i, &element, false);
        const GSRuntime::GSString* string = GSRuntime::GSString::Of(element);
        // A null or non-string element leaves its slot unset, so the arguments after it keep their
        // positions.
        if (!string) continue;
        const KNIObject text = KNIAllocString(std::string(string->Text().View()).c_str());
        KNISetArrayElement(array, uint32_t(i), text);
        // Released inside the loop, so that no more than one text is held here at a time, however
        // long the array is.
        KNIRelease(text);
    }
    return array;
}

}  // namespace

// The static is built on the first call, which passes the key and name to WorldItemFactory; later
// calls do nothing.
void RegisterLibraryItemFactory() { static LibraryItemFactory factory; }

GSOLibrary* GSOLibrary::Create(KorvexScriptContext& context, GSOLibrarySpec& spec) {
    // The world list gives it back through Ryn::Alloc::Delete.
    return new GSOLibrary(context, spec);
}

GSOLibrary::GSOLibrary(KorvexScriptContext& context, GSOLibrarySpec& spec)
    : ScriptableObject(&context), spec_(&spec), issuerSerial_(NextTokenIssuerSerial()) {
    // Matched by the release in the destructor, so spec_ stays valid for the object's whole life.
    spec_->AddReference();
    if (!spec.GetPluginName().IsEmpty()) plugin_ = LoadNativePlugin(spec.GetPluginName().View(), context.GetNativeInterface());
}

GSOLibrary::~GSOLibrary() {
    // Done first, while spec_ is still held, because GetKUID on this object reads the spec.
    scriptContext_->SetSystemMenuIcon(this, NullKUID, Ryn::String(), Ryn::String());
    KNIRelease(plugin_);
    plugin_ = 0;
    loadedProperties_ = SoupPtr();
    PlovendrikSpec* held = spec_;
    ReleaseAssetSpec(held);
    spec_ = nullptr;
    systemMenuPipe_.Close();
}

// The serial belongs to this object and the KUID to its asset; PushValidation checks a token
// against the serial of the issuing Library.
TokenIssuer GSOLibrary::Issuer() const { return TokenIssuer{issuerSerial_, spec_->GetKUID()}; }

// The caller gets a reference of its own and has to release it, unlike with Spec().
KorvexBaseSpec* GSOLibrary::GetSpec() {
    spec_->AddReference();
    return spec_;
}

KUID GSOLibrary::GetKUID() { return spec_->GetKUID(); }

void GSOLibrary::InitialiseOnce() {
    if (initialised_) return;
    // Set before Complete, so that a call made from within the initialisation returns at once
    // instead of starting it again.
    initialised_ = 1;
    Complete(*scriptContext_);
    if (loadedPropertiesPending_) ApplyLoadedProperties();
}

// Moves the stored properties into the scriptable object's own fields and applies them. A failed
// Library drops them. Both ways end with the store empty, so the same properties are not handed
// over twice.
void GSOLibrary::ApplyLoadedProperties() {
    if (!HasFailed()) {
        properties_ = loadedProperties_;
        propertiesPending_ = 1;
        ApplyProperties();
    }
    loadedProperties_ = SoupPtr();
    loadedPropertiesPending_ = 0;
}

void GSOLibrary::SaveRecordB(TStream& stream) {
    GSRuntime::GSWord result = 0;
    GSRuntime::GSScriptInstance* instance = GSRuntime::GSScriptInstance::Of(reference);
    // The script is asked only when the Library has not failed and has an instance. The result
    // stays 0 when no call is made, and the missing soup is then logged.
    const bool called = !HasFailed() && instance &&
                        GSRuntime::CallScriptFunction(context, GetGSClass(), instance, kGetPropertiesSignature,
                                                      &result, {});
    const GSRuntime::GSReference returned = GSRuntime::WordReference(result);
    const auto* soup = called ? dynamic_cast<const GSOSoup*>(NativeOwner(returned)) : nullptr;
    if (!soup) {
        LogPrintf("GSOLibrary::GetProperties> could not retrieve properties for %s", GetKUID().ToTagString().c_str());
    } else if (!soup->Soup().IsNull()) {
        // LoadRecordB reads this integer before the soup and ignores its value; leaving it out
        // would shift everything read after it. A null soup writes neither of the two.
        stream.WriteInt32(0);
        WriteBinarySoup(stream, soup->Soup());
    }
    // The soup belongs to the returned object, so the reference is let go only after the soup has
    // been written.
    GSRuntime::Release(returned);
}

void GSOLibrary::LoadRecordB(TStream& stream) {
    if (HasFailed()) return;
    int32_t ignored = 0;
    stream.ReadInt32(ignored, 0);
    SoupPtr properties;
    // A record that cannot be read leaves the properties stored earlier as they were.
    if (stream.GetError() || !ReadBinarySoup(properties, stream)) return;
    loadedProperties_ = properties;
    // A soup without tags is not pending, so the script is not called for it.
    loadedPropertiesPending_ = properties.CountTags() > 0 ? 1 : 0;
    if (loadedPropertiesPending_ && initialised_) ApplyLoadedProperties();
}

// Turns a click from the attached system menu into a script message. The sender is known by its
// address in the message's word, which must equal the pipe's peer; everything else goes to the
// base class. A click from the menu returns 1 even when there is no router to deliver it.
int GSOLibrary::ReceiveMessage(const NuMessageData& message) {
    static const Ryn::PString click("click");
    // Only the system menu the pipe joins us to may click.
    const bool fromMenu = systemMenuPipe_.peer && message.word == reinterpret_cast<uintptr_t>(systemMenuPipe_.peer);
    if (message.name != click || !fromMenu) return NuMessageRecipient::ReceiveMessage(message);
    if (!router) return 1;
    if (GSRuntime::GSMessage* clicked = RequestMessage("Interface", "ClickSystemButton", 0, 0)) {
        router->DeliverMessage(clicked);
    }
    return 1;
}

// ---- The natives ----

void GSOLibrary::GetOnlineAccess(GSStack* stack) {
    PushNewObject(stack, GSOOnlineAccess::GetShared(context, GetKUID()));
}

// Calls a named function of the plug-in with the script's strings. The script can tell two
// outcomes apart: without a plug-in it gets an empty string, while a refused argument array or a
// result that is not text gives null.
void GSOLibrary::LibraryCallNative(GSStack* stack) {
    Ryn::PString function;
    GSRuntime::GSArray* arguments = nullptr;
    if (!FetchStringParam(stack, 1, function, false) || !FetchObjectParam(stack, 2, arguments, true)) return;
    if (!plugin_) {
        if (GSRuntime::LogFunction log = GSRuntime::GetLogFunction()) {
            log("Library.LibraryCall> unknown function '%s' was called on object '%s'", function.c_str(),
                GetAssetName(GetKUID()).c_str());
        }
        stack->PushString(context, "");
        return;
    }
    const KNIObject array = NativeArguments(arguments);
    // Arguments the interface cannot hold are no call with fewer.
    if (!array) {
        stack->PushWord(0);
        return;
    }
    const KNIObject name = KNIAllocString(function.c_str());
    const KNIObject result = KNICallLibraryFunction(plugin_, name, array);
    KNIRelease(name);
    KNIRelease(array);
    // The text lives only as long as the result: copied before it goes.
    const char* text = KNIGetObjectClass(result) == KNI_CLASS_STRING ? KNIGetStringText(result) : nullptr;
    // Kept as a flag because text must not be used once the result is released; it also tells an
    // empty text from no text.
    const bool isText = text != nullptr;
    const std::string copy = isText ? std::string(text) : std::string();
    KNIRelease(result);
    if (isText) {
        stack->PushString(context, copy.c_str());
    } else {
        stack->PushWord(0);
    }
}

void GSOLibrary::IssueSecurityToken(GSStack* stack) {
    GSOKUID* grantee = nullptr;
    GSRuntime::GSArray* rights = nullptr;
    if (!FetchObjectParam(stack, 1, grantee) || !FetchObjectParam(stack, 2, rights)) return;
    PushNewObject(stack, GSOSecurityToken::Issue(context, Issuer(), grantee->Value(), TokenRightsOf(rights)));
}

// Scripts call this by the name IssueSecurityToken too; the extra first parameter selects it. The
// given token is passed on along with this Library as the issuer.
void GSOLibrary::ReissueSecurityToken(GSStack* stack) {
    GSOSecurityToken* token = nullptr;
    GSOKUID* grantee = nullptr;
    GSRuntime::GSArray* rights = nullptr;
    if (!FetchObjectParam(stack, 1, token) || !FetchObjectParam(stack, 2, grantee) ||
        !FetchObjectParam(stack, 3, rights)) {
        return;
    }
    PushNewObject(stack,
                  GSOSecurityToken::Reissue(context, Issuer(), *token, grantee->Value(), TokenRightsOf(rights)));
}

void GSOLibrary::MergeSecurityTokens(GSStack* stack) {
    GSRuntime::GSArray* tokens = nullptr;
    if (!FetchObjectParam(stack, 1, tokens)) return;
    PushNewObject(stack, GSOSecurityToken::Merge(SecurityTokensOf(tokens), context));
}

// Reads parameters 1 and 3 only, since the caller has already turned parameter 2 into the issuer.
// The token is checked against the issuer's serial, this Library's own KUID and the wanted right.
void GSOLibrary::PushValidation(GSStack* stack, const GSOLibrary& issuer) {
    GSOSecurityToken* token = nullptr;
    Ryn::PString right;
    if (!FetchObjectParam(stack, 1, token) || !FetchStringParam(stack, 3, right, true)) return;
    PushBool(stack, token->Check(issuer.issuerSerial_, spec_->GetKUID(), right));
}

void GSOLibrary::ValidateByLibrary(GSStack* stack) {
    GSOLibrary* issuer = nullptr;
    if (!FetchObjectParam(stack, 2, issuer)) return;
    PushValidation(stack, *issuer);
}

void GSOLibrary::ValidateByKUID(GSStack* stack) {
    GSOKUID* kuid = nullptr;
    if (!FetchObjectParam(stack, 2, kuid)) return;
    // The KUID stands for the Library the context has under it now; when there is none, no result
    // is pushed.
    if (GSOLibrary* issuer = scriptContext_->GetScriptLibrary(kuid->Value())) PushValidation(stack, *issuer);
}

void GSOLibrary::AddSystemMenuIcon(GSStack* stack) {
    GSOAsset* icon = nullptr;
    Ryn::PString tooltip, text;
    if (!FetchObjectParam(stack, 1, icon) || !FetchStringParam(stack, 2, tooltip, true) ||
        !FetchStringParam(stack, 3, text, true)) {
        return;
    }
    scriptContext_->SetSystemMenuIcon(this, icon->GetAssetKUID(), Ryn::String(tooltip.c_str()),
                                      Ryn::String(text.c_str()));
}

void GSOLibrary::BlinkSystemMenuIcon(GSStack* stack) {
    scriptContext_->BlinkSystemMenuIcon(this, GSRuntime::WordInt(stack->GetParam(1)));
}

void GSOLibrary::RemoveSystemMenuIcon(GSStack*) {
    // The same call as in AddSystemMenuIcon, with the null KUID for the icon, takes the icon away.
    scriptContext_->SetSystemMenuIcon(this, NullKUID, Ryn::String(), Ryn::String());
}

// The stack is handed on because the Menu parameter is not fetched here.
void GSOLibrary::ShowSystemMenuIconMenu(GSStack* stack) { scriptContext_->ShowSystemMenuIconMenu(this, stack); }

void RegisterLibraryNatives(GSRuntime::GSMachine& machine) {
    // IssueSecurityToken and Validate appear twice each; the parameter types in the signature
    // decide which method runs.
    static const MemberNativeRow<GSOLibrary> kNatives[] = {
        {"OnlineAccess", "GetOnlineAccess()", &GSOLibrary::GetOnlineAccess},
        {"string", "LibraryCallNative(string,string[],GSObject[])", &GSOLibrary::LibraryCallNative},
        {"SecurityToken", "IssueSecurityToken(KUID,string[])", &GSOLibrary::IssueSecurityToken},
        {"SecurityToken", "IssueSecurityToken(SecurityToken,KUID,string[])", &GSOLibrary::ReissueSecurityToken},
        {"SecurityToken", "MergeSecurityTokens(SecurityToken[])", &GSOLibrary::MergeSecurityTokens},
        {"bool", "Validate(SecurityToken,Library,string)", &GSOLibrary::ValidateByLibrary},
        {"bool", "Validate(SecurityToken,KUID,string)", &GSOLibrary::ValidateByKUID},
        {"void", "AddSystemMenuIcon(Asset,string,string)", &GSOLibrary::AddSystemMenuIcon},
        {"void", "BlinkSystemMenuIcon(int)", &GSOLibrary::BlinkSystemMenuIcon},
        {"void", "RemoveSystemMenuIcon()", &GSOLibrary::RemoveSystemMenuIcon},
        {"void", "ShowSystemMenuIconMenu(Menu)", &GSOLibrary::ShowSystemMenuIconMenu},
    };
    AddMemberNatives(machine, "Library", kNatives);
}
