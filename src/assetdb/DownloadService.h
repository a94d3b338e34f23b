// The download-service object: its presence switches on the work with the
// Depotrix download service.
#pragma once

struct DownloadService {};

DownloadService* GetDownloadService();
void SetDownloadService(DownloadService* service);
