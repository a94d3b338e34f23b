#include "natives/KorvexScriptContext.h"

KorvexScriptContext::~KorvexScriptContext() = default;
