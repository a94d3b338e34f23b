#include "check/DataManager.h"

namespace DUZIri {
namespace {
DataManager* g_dataManager = nullptr;
}

void DataManager::Create(const std::string& definitionsFolder) {
    if (!g_dataManager) g_dataManager = new DataManager(definitionsFolder);
}

DataManager* DataManager::Instance() { return g_dataManager; }

void DataManager::Shutdown() {
    delete g_dataManager;
    g_dataManager = nullptr;
}

void DataManager::SetUpScene(const EngineObjects& engine) { engine_ = engine; }

// Vertex types matter only to the mesh checks, which register them when they come.
void DataManager::RegisterKorvexBumpVertexType() {}

}  // namespace DUZIri

void ReleaseKorvexBumpVertexTypes() {}
