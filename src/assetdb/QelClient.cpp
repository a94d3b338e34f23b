#include "assetdb/QelClient.h"

#include <atomic>

namespace {
std::atomic<bool> g_enabled{false};
}

// There is no daemon connection in this build yet: the client counts as
// started so that commands that need no daemon run.
bool QelClient::Start(const OptionFlags&) {
    g_enabled.store(true);
    return true;
}

void QelClient::Stop() { g_enabled.store(false); }

bool QelClient::IsEnabled() { return g_enabled.load(); }

// Without a daemon there are no settings: callers take their defaults.
Ryn::String GetSettingText(const char*, const char*) { return {}; }
