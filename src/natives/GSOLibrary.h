// The script class Library: a script library asset brought to life as a game
// object in a script context. The context keeps it in its world list, hands
// it its saved properties, and lets it call into its native plug-in.
#pragma once
#include <cstdint>

#include "core/NuMessage.h"
#include "kni/korvexnativeinterface.h"
#include "natives/ScriptableObject.h"
#include "natives/WorldList.h"
#include "soup/SoupPtr.h"

namespace GSRuntime {
class GSMachine;
class GSStack;
}  // namespace GSRuntime

class GSOLibrarySpec;
class KorvexScriptContext;
struct TokenIssuer;

class GSOLibrary final : public ScriptableObject, public WorldListItem, public NuMessageRecipient {
public:
    // The world-item factory key its records are saved under.
    static constexpr uint32_t kFactoryKey = FourCC('g', 's', 'l', 'b');

    // A new Library of the spec's asset in the context, queued for its
    // initialisation and holding one reference to the spec; its plug-in is
    // loaded when the spec names one. Deleted by the context's world list.
    static GSOLibrary* Create(KorvexScriptContext& context, GSOLibrarySpec& spec);
    // Takes its icon off the system menu, then lets go of its plug-in, its
    // properties and its spec.
    ~GSOLibrary() override;

    // The three initialisation stages not yet run, then the properties
    // loaded for it; once for the object's life.
    void InitialiseOnce();
    bool IsInitialised() const { return initialised_ != 0; }

    const GSOLibrarySpec& Spec() const { return *spec_; }
    // The plug-in's library object; 0 without a plug-in.
    KNIObject Plugin() const { return plugin_; }
    // What the tokens it issues name it by.
    TokenIssuer Issuer() const;
    // The pipe a host's system menu attaches; "click" from its peer reaches
    // the script as ("Interface", "ClickSystemButton").
    NuMessagePipe& SystemMenuPipe() { return systemMenuPipe_; }

    // ScriptableObject
    KorvexBaseSpec* GetSpec() override;
    // WorldListItem: the properties the script gives, as a binary soup.
    KUID GetKUID() override;
    uint32_t GetFactoryKey() override { return kFactoryKey; }
    void SaveRecordB(TStream& stream) override;
    void LoadRecordB(TStream& stream) override;
    // NuMessageRecipient
    int ReceiveMessage(const NuMessageData& message) override;

    // The natives.
    void GetOnlineAccess(GSRuntime::GSStack* stack);
    void LibraryCallNative(GSRuntime::GSStack* stack);
    void IssueSecurityToken(GSRuntime::GSStack* stack);
    void ReissueSecurityToken(GSRuntime::GSStack* stack);
    void MergeSecurityTokens(GSRuntime::GSStack* stack);
    void ValidateByLibrary(GSRuntime::GSStack* stack);
    void ValidateByKUID(GSRuntime::GSStack* stack);
    void AddSystemMenuIcon(GSRuntime::GSStack* stack);
    void BlinkSystemMenuIcon(GSRuntime::GSStack* stack);
    void RemoveSystemMenuIcon(GSRuntime::GSStack* stack);
    void ShowSystemMenuIconMenu(GSRuntime::GSStack* stack);

private:
    GSOLibrary(KorvexScriptContext& context, GSOLibrarySpec& spec);
    // Hands properties to the script now: through the scriptable object's
    // own application, which calls the script's SetProperties.
    void ApplyLoadedProperties();
    // Whether the token grants this Library's asset the right from issuer.
    void PushValidation(GSRuntime::GSStack* stack, const GSOLibrary& issuer);

    GSOLibrarySpec* spec_;
    uint8_t initialised_ = 0;
    // Properties a saved world list gave it, until its script has them.
    SoupPtr loadedProperties_;
    uint8_t loadedPropertiesPending_ = 0;
    NuMessagePipe systemMenuPipe_;
    KNIObject plugin_ = 0;
    const uint64_t issuerSerial_;
};

// Makes the Libraries of a saved world list: the record's KUID names the
// asset, the list's factory context is its KorvexScriptContext.
void RegisterLibraryItemFactory();
