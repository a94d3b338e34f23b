// A game object carrying an asset's script instance: the asset's own class,
// or a class compiled from a script text the object holds. Its context's
// delayed-initialisation queue brings it up in three stages.
#pragma once
#include <cstdint>

#include "core/SafePointer.h"
#include "natives/DelayedInit.h"
#include "ryn/String.h"
#include "script/runtime/GSGameObject.h"
#include "soup/KUID.h"
#include "soup/SoupPtr.h"

class KorvexBaseSpec;
class KorvexScriptContext;
class TStream;

namespace GSRuntime {
class GSClass;
class GSLibrary;
}  // namespace GSRuntime

// Something whose script text can be read, replaced and streamed.
class ScriptSource : public SafePointerTarget<ScriptSource> {
public:
    ScriptSource() = default;
    virtual ~ScriptSource();

    virtual Ryn::String GetScriptText() { return {}; }
    virtual void SetScriptText(const Ryn::String& /*text*/) {}
    virtual void Write(TStream& /*stream*/) {}
    virtual void Read(TStream& /*stream*/) {}
};

class ScriptableObject : public GSRuntime::GSGameObject, public DelayedInitClient, public ScriptSource {
public:
    // The class own script texts declare.
    static constexpr const char* kCustomClassName = "CustomObject";
    // Where the own script text is compiled, inside the user-data folder.
    static constexpr const char* kTempSourceName = "temp_object.gs";
    static constexpr const char* kTempLibraryName = "temp_object.gsl";

    // Queued in the context's manager when there is a context.
    explicit ScriptableObject(KorvexScriptContext* context);
    ~ScriptableObject() override;

    // The class to instantiate: the spec's, or CustomObject of the own text.
    virtual GSRuntime::GSClass* GetScriptClass();
    virtual bool AcceptsClass(GSRuntime::GSClass* cls) { return cls != nullptr; }
    // The owning asset's spec with one reference (ReleaseAssetSpec), or null.
    virtual KorvexBaseSpec* GetSpec() = 0;
    virtual void BeforeInit() {}
    virtual void BeforeInit2() {}
    virtual void AfterInit() {}

    // Stage 2 attaches the instance; stage 3 runs Init and one update.
    void RunStage2() override;
    void RunStage3() override;

    // The own text, or the default text when there is none.
    Ryn::String GetScriptText() override;
    void SetScriptText(const Ryn::String& text) override;
    void Write(TStream& stream) override;
    void Read(TStream& stream) override;

    void Attach();
    void InitScript();
    void ApplyProperties();
    // A soup handed to the script after Init (at once when Init has run).
    void SetPendingProperties(const SoupPtr& properties);

    KUID GetAssetKUID();
    KorvexScriptContext* GetScriptContext() const { return scriptContext_; }
    bool HasFailed() const { return failed_ != 0; }
    bool PropertiesPending() const { return propertiesPending_ != 0; }
    // The own text as stored; empty when the asset's class is used.
    const Ryn::String& StoredScriptText() const { return scriptText_; }

    // The text a script-less asset of that spec starts from (null: none).
    static Ryn::String DefaultScriptText(KorvexBaseSpec* spec);
    // Compiles "temp_object.gs" from the user-data folder with the asset's
    // folder searched first and "scripts" last; null on any failure.
    static GSRuntime::GSLibrary* CompileTempObject(const KorvexBaseSpec& spec);

protected:
    KorvexScriptContext* scriptContext_;
    uint8_t failed_ = 0;
    uint8_t propertiesPending_ = 0;
    SoupPtr properties_;
    Ryn::String scriptText_;

private:
    // Stores a changed text and, once Init has run, starts the script again.
    void StoreAndReattach(const Ryn::String& text);
};
