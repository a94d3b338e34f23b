/*
 * Keeps one shared service pointer, null until set.
 */
#include "assetdb/DownloadService.h"

namespace {
DownloadService* g_downloadService = nullptr;
}

DownloadService* GetDownloadService() { return g_downloadService; }
// The replaced object is not deleted; its owner must.
void SetDownloadService(DownloadService* service) { g_downloadService = service; }
