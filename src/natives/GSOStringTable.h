// The script class StringTable: an asset's localisable strings (its
// configuration's "string-table"), with ten numbered parameters put into
// them. Asset.GetStringTable makes them; scripts cannot.
#pragma once
#include <array>
#include <string>
#include <string_view>

#include "natives/NativeObject.h"
#include "ryn/PString.h"
#include "soup/SoupPtr.h"

class PlovendrikSpec;

namespace GSRuntime {
class GSContext;
class GSStack;
}  // namespace GSRuntime

class GSOStringTable final : public GSONativeObject {
public:
    static constexpr int kParams = 10;

    // A new table of the spec's strings, bound to its class in context and
    // holding one reference on the spec until it ends; null when the class
    // record is missing or memory runs out (the spec then is not held).
    static GSOStringTable* Create(GSRuntime::GSContext* context, PlovendrikSpec* spec);

    ~GSOStringTable() override;

    void GetLanguage(GSRuntime::GSStack* stack);
    void ClearParams(GSRuntime::GSStack* stack);
    void SetParam(GSRuntime::GSStack* stack);
    void GetString(GSRuntime::GSStack* stack);

private:
    template <class T, class... Args>
    friend T* MakeNativeObject(ScriptClassRecord record, GSRuntime::GSContext* context, Args&&... args);
    explicit GSOStringTable(PlovendrikSpec* spec);

    PlovendrikSpec* spec_;
    // The configuration's "string-table"; empty when it has none.
    SoupPtr table_;
    std::array<Ryn::PString, kParams> params_;
};

// The table's text with "$0".."$9" replaced by the parameters and "$$" by
// "$"; inserted text is not scanned again.
std::string SubstituteStringParams(std::string_view text, const std::array<Ryn::PString, GSOStringTable::kParams>& params);
