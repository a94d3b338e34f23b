// Process-wide network set-up (sockets and the TLS library).
#pragma once

bool InitNetwork();
void ShutdownNetwork();
