// The host's script context: the world whose members the "KorvexScriptBase"
// context natives run on. It keeps its Library objects, lets them into its
// native-interface object, and answers the hooks a host would fill (system
// menu icons, system calls, URLs), which do nothing here.
#pragma once
#include <cstdint>

#include "kni/korvexnativeinterface.h"
#include "natives/DelayedInit.h"
#include "natives/WorldList.h"
#include "ryn/PString.h"
#include "ryn/String.h"
#include "script/runtime/GSContext.h"
#include "soup/KUID.h"
#include "soup/SoupPtr.h"

namespace GSRuntime {
class GSMachine;
class GSStack;
}  // namespace GSRuntime

class GSOLibrary;

class KorvexScriptContext : public GSRuntime::GSContext, public DelayedInitManager {
public:
    // Its world list's factory context is the context itself, so that a
    // saved list's Libraries are made in it.
    KorvexScriptContext();
    // The world list's items go first, while the context still stands;
    // then the native-interface object.
    ~KorvexScriptContext() override;

    WorldList& GetWorldList() { return worldList_; }
    bool IsListLocked() const { return listLock_ != 0; }
    uint32_t GetListLock() const { return listLock_; }
    void SetListLock(uint32_t lock) { listLock_ = lock; }

    // The hooks of a host; a library's icon with a null KUID is removed.
    virtual void SetSystemMenuIcon(GSOLibrary* library, const KUID& icon, const Ryn::String& tooltip,
                                   const Ryn::String& text);
    virtual void BlinkSystemMenuIcon(GSOLibrary* library, int32_t count);
    virtual void ShowSystemMenuIconMenu(GSOLibrary* library, GSRuntime::GSStack* stack);
    // Writes the soup to the log; the answer is an empty soup.
    virtual SoupPtr SystemCall(const Ryn::PString& name, const SoupPtr& parameters);
    virtual bool OpenURL(const Ryn::PString& url);
    virtual void LibraryAdded(GSOLibrary* library);
    virtual KorvexScriptContext* GetParentContext();

    // The Library of the asset in this context, made and initialised on
    // first ask; null (logged) when the asset is no library, the list is
    // locked, or its script fails.
    GSOLibrary* GetScriptLibrary(const KUID& kuid);

    // The handle plug-ins' entry points are given; 0 when the native
    // interface could not make one.
    KNIObject GetNativeInterface() const { return nativeInterface_; }

    // The context natives.
    void GetSeconds(GSRuntime::GSStack* stack);
    void GetLibrary(GSRuntime::GSStack* stack);
    void FindAsset(GSRuntime::GSStack* stack);
    void GetAssetList(GSRuntime::GSStack* stack);
    void GetAssetListWithCodes(GSRuntime::GSStack* stack);
    void SearchAssets(GSRuntime::GSStack* stack);
    void FindUpdatedAssets(GSRuntime::GSStack* stack);
    void KorvexSystemCall(GSRuntime::GSStack* stack);
    void OpenURLNative(GSRuntime::GSStack* stack);
    void Log(GSRuntime::GSStack* stack);

private:
    WorldList worldList_;
    uint32_t listLock_ = 0;
    KNIObject nativeInterface_ = 0;
};
