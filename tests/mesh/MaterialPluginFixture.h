// A render kernel made while the plug-in kernel hands it the program's
// plug-ins, as start-up does, with the resource system they register in.
#pragma once
#include <gtest/gtest.h>

#include <memory>

#include "mesh/EnginePlugins.h"
#include "ryn/Plugin.h"
#include "ryn/RenderKernel.h"
#include "ryn/Resource.h"

class PluginKernelFixture : public ::testing::Test {
protected:
    static int& Calls() {
        static int calls = 0;
        return calls;
    }
    static PluginList* CountingGetPlugins() {
        ++Calls();
        return CreateEnginePlugins();
    }

    void SetUp() override {
        Calls() = 0;
        Ryn::PluginKernel::Start(&CountingGetPlugins, &resources_);
        kernel_ = std::make_unique<Ryn::RenderKernel>(nullptr, 8.0f);
    }
    void TearDown() override {
        kernel_.reset();
        Ryn::PluginKernel::Stop();
    }

    // The material of the decorated name (a new reference), or null.
    Ryn::Material* Lookup(const char* name) {
        Ryn::Material* material = nullptr;
        kernel_->GetMaterialManager()->Lookup(name, &material);
        return material;
    }
    Ryn::Display& GetDisplay() { return *kernel_->GetDisplay(); }

    Ryn::ResourceSystem resources_;
    std::unique_ptr<Ryn::RenderKernel> kernel_;
};
