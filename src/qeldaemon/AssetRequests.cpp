#include "qeldaemon/Requests.h"

void RegisterAssetRequests(RequestTable&) {}
