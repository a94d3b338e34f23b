// Engine plug-in identifiers and lookup. The stand-in has no plug-in libraries
// of its own: plug-ins are registered by the program (or none at all).
#pragma once
#include <cstdint>
#include <string_view>

#include "ryn/RefCount.h"

namespace Ryn {

struct UId {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    uint8_t data4[8] = {};

    // Parses "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (hex digits in any case).
    static bool FromText(std::string_view text, UId* out);
    bool operator==(const UId& o) const;
};

class PluginBase : public ReferenceCount {
public:
    virtual const char* GetKind() const = 0;
    const UId& GetClassId() const { return classId_; }

    // Registers a plug-in instance (the registry takes a reference).
    static void Register(const UId& classId, PluginBase* plugin);
    // Finds the plug-in of the class and kind; on success `out` holds a new reference.
    static bool LookupPluginType(const UId& classId, const char* kind, PluginBase** out);
    static void UnregisterAll();

protected:
    UId classId_;
};

}  // namespace Ryn
