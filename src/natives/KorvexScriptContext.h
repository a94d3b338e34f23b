// The host's script context: the world whose members the "KorvexScriptBase"
// context natives run on. Only what binding to it needs is here so far.
#pragma once
#include "script/runtime/GSContext.h"

class KorvexScriptContext : public GSRuntime::GSContext {
public:
    KorvexScriptContext() = default;
    ~KorvexScriptContext() override;
};
