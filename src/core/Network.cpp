#include "core/Network.h"

// Sockets need no process-wide set-up on Linux; the TLS library's set-up
// joins here with the transports.
bool InitNetwork() { return true; }
void ShutdownNetwork() {}
