// Test support: a suite with an installation and a daemon of its own, where
// library assets are installed and their scripts called through a script
// context made for each test. Script errors and the engine log are kept for
// the tests to read from their own start.
#pragma once
#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdarg>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "assetdb/QelClient.h"
#include "assetdb/SpecCache.h"
#include "core/InstallPaths.h"
#include "core/Network.h"
#include "natives/GSOLibrary.h"
#include "natives/GSOLibrarySpec.h"
#include "natives/KorvexScriptContext.h"
#include "ryn/Log.h"
#include "ryn/Options.h"
#include "script/runtime/GSLog.h"
#include "script/runtime/GSString.h"
#include "support/ClientInstall.h"
#include "support/DaemonProcesses.h"
#include "support/FakeDaemon.h"
#include "support/InstallTree.h"

// Script errors since the test began (or since a test cleared it).
inline std::vector<std::string> g_scriptLog;

inline void CaptureScriptLog(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_scriptLog.push_back(text);
}

class LibrarySuite : public ::testing::Test {
protected:
    // The suite's installation, made this process's, with its engine log.
    static void StartTree() {
        AdoptOrphans();
        InitNetwork();
        tree_ = new InstallTree;
        ASSERT_TRUE(InitInstallPaths(tree_->Root()));
        Ryn::Log::Init(Ryn::Options("-LogFile=" + EngineLogPath()));
    }
    // The client starts the tree's daemon; library assets get their specs.
    static void StartDaemon() {
        ASSERT_TRUE(QelClient::Start(StartupOptions()));
        daemon_ = RecordOwner(tree_->DatabasePath());
        ASSERT_GT(daemon_, 0);
        AddLibrarySpecFactory(*SpecCache::Current());
    }
    static void CaptureScriptErrors() { GSRuntime::SetLogFunction(&CaptureScriptLog); }
    static void EndSuite() {
        GSRuntime::SetLogFunction(nullptr);
        EndClientDaemon(daemon_);
        CleanUpDaemons(*tree_);
        Ryn::Log::Shutdown();
        delete tree_;
        tree_ = nullptr;
        ShutdownNetwork();
    }

    // The logs are read from here on, in a new context.
    void StartTest() {
        g_scriptLog.clear();
        logFrom_ = ReadWholeFile(EngineLogPath()).size();
        context_ = new KorvexScriptContext;
    }

    static std::string EngineLogPath() { return tree_->Root() + "/engine.log"; }
    // The engine log's lines since the test began.
    std::vector<std::string> EngineLog() const {
        std::vector<std::string> lines;
        const std::string text = ReadWholeFile(EngineLogPath()).substr(logFrom_);
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = text.find('\n', at);
            lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
            at = end == std::string::npos ? text.size() : end + 1;
        }
        return lines;
    }
    bool Logged(const std::string& text) const {
        return ReadWholeFile(EngineLogPath()).substr(logFrom_).find(text) != std::string::npos;
    }

    // Runs a function of the Library's script; the word it returned.
    static GSRuntime::GSWord Call(GSOLibrary* library, const char* signature,
                                  std::initializer_list<GSRuntime::GSArgument> arguments = {}) {
        GSRuntime::GSWord result = 0;
        EXPECT_TRUE(GSRuntime::CallScriptFunction(library->context, library->GetGSClass(),
                                                  GSRuntime::GSScriptInstance::Of(library->reference), signature,
                                                  &result, arguments))
            << signature << " " << (g_scriptLog.empty() ? "" : g_scriptLog.back());
        return result;
    }
    // A string argument; it lives until the context ends.
    GSRuntime::GSArgument TextArgument(const char* text) {
        GSRuntime::GSString* string = GSRuntime::GSString::Make(context_, text);
        held_.push_back(string->GetScriptReference());
        return GSRuntime::GSArgument::Reference(string->GetScriptReference());
    }

    inline static InstallTree* tree_ = nullptr;
    inline static pid_t daemon_ = 0;
    std::size_t logFrom_ = 0;
    KorvexScriptContext* context_ = nullptr;
    std::vector<GSRuntime::GSReference> held_;
};
