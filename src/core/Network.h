// Process-wide networking: the resolver's user count and the TLS library.
// Start-up starts it once before the asset-database client connects;
// shutdown stops it after the client stopped.
#pragma once

// A second call while started does nothing.
void InitNetwork();
// Does nothing unless started; afterwards InitNetwork starts networking anew.
void ShutdownNetwork();
// Whether the TLS client context exists: made by the start (on a thread of
// its own, which this waits for), freed by the stop.
bool HasTlsClientContext();
