// The one client of the asset-database daemon.
#pragma once
#include <cstdint>

#include "ryn/String.h"

// Connection options; flags 1 to 4 as the handshake sends them.
struct OptionFlags {
    void* progressCallback = nullptr;
    int32_t flags[5] = {0, 1, 1, 1, 1};
};

class QelClient {
public:
    // Connects (starting the daemon when none answers); true when the client is enabled.
    static bool Start(const OptionFlags& options);
    static void Stop();
    static bool IsEnabled();
};

// A text setting the daemon keeps; empty when there is none.
Ryn::String GetSettingText(const char* section, const char* key);
