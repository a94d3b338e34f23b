// A URL split into fixed-size text fields, and those fields formatted back
// into text: scheme "://" [user [":" password] "@"] host [":" port] path ["?" query].
#pragma once
#include <cstdint>

#include "ryn/PString.h"

struct ParsedURL {
    char scheme[32];
    char user[64];
    char password[64];
    char host[128];
    int32_t port;  // 0 when none was given
    char path[256];   // with its leading '/'
    char query[512];  // beginning with the '?'

    ParsedURL() { Clear(); }

    // Never fails; a part that does not fit is cut to its field. Ports are
    // taken as written (above 65535 too); digits beyond what an int32 holds
    // leave the port at 2147483647.
    void Parse(const char* text);
    // The scheme defaults to "http"; port 0 is left out.
    Ryn::PString Format() const;
    void Clear();
    bool HasSchemeAndHost() const { return scheme[0] && host[0]; }
};
