// The checker's process-wide definitions and loaded data. The definitions
// are read from the "TETData/" folder on first use.
#pragma once
#include <string>

#include "core/EngineObjects.h"

namespace DUZIri {

class DataManager {
public:
    static void Create(const std::string& definitionsFolder);
    static DataManager* Instance();
    static void Shutdown();

    virtual ~DataManager() = default;
    virtual void SetUpScene(const EngineObjects& engine);
    void RegisterKorvexBumpVertexType();

    const std::string& GetDefinitionsFolder() const { return definitionsFolder_; }
    const EngineObjects& GetEngine() const { return engine_; }

private:
    explicit DataManager(std::string definitionsFolder) : definitionsFolder_(std::move(definitionsFolder)) {}
    std::string definitionsFolder_;
    EngineObjects engine_;
};

}  // namespace DUZIri

void ReleaseKorvexBumpVertexTypes();
