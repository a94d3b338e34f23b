#include "natives/KorvexScriptContext.h"

KorvexScriptContext::~KorvexScriptContext() { worldList_.Clear(); }
