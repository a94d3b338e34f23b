// Test support for the store and its request handlers: a temporary
// installation with a user-data folder, a store opened on it, asset folders
// written by hand, and a request context that captures the reply and the
// task-log notes a handler sends.
#pragma once
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "results/ResultsLog.h"
#include "qeldaemon/Requests.h"
#include "qeldaemon/Store.h"
#include "soup/BinarySoup.h"
#include "soup/Property.h"
#include "support/Bytes.h"

namespace storetest {

namespace fs = std::filesystem;

inline void WriteFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

inline std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every file below a folder as "relative path=content", sorted.
inline std::vector<std::string> Tree(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        out.push_back(fs::relative(it->path(), folder).generic_string() + "=" + ReadFile(it->path()));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A task-log entry as the handler filed it.
struct Note {
    int32_t severity = 0;
    std::string text;
    std::string contextName;  // "AssetID" for an asset context
    std::string contextText;  // the KUID's tag text
};

// One request as a handler sees it: the payload, the reply it writes, this
// connection's handles, and the notes it sends.
class TestRequestContext : public RequestContext {
public:
    TestRequestContext(Store& store, ConnectionState& connection, int32_t code, const Bytes& payload)
        : store_(store), connection_(connection), code_(code), payload_(payload) {}

    int32_t Code() const override { return code_; }
    int32_t TransactionId() const override { return 7; }
    TStream& Payload() override { return payload_.stream; }
    TStream& Reply() override { return reply_.stream; }
    ConnectionState& Connection() override { return connection_; }
    Store& GetStore() override { return store_; }
    void SendTaskLog(ResultsLog& log, int32_t first) override {
        if (reply_.buffer.DataLength() != 0) notesAfterReply = true;
        log.Lock();
        int32_t index = 0;
        for (auto it = log.GetEntries().Begin(); !it.IsEnd(); it.Next(), ++index) {
            if (index < first) continue;
            const ResultsLogEntry& entry = *it.Get();
            Note note{entry.severity, entry.text.Std(), "", ""};
            if (KorvexProperty* context = entry.context.Get()) {
                note.contextName = context->GetName().c_str();
                note.contextText = context->GetText().c_str();
            }
            notes.push_back(note);
        }
        log.Unlock();
        ++taskLogs;
    }

    Bytes ReplyBytes() const { return reply_.Written(); }

    std::vector<Note> notes;
    int taskLogs = 0;
    bool notesAfterReply = false;

private:
    Store& store_;
    ConnectionState& connection_;
    int32_t code_;
    Memory payload_;
    Memory reply_;
};

// What one call of a handler gave.
struct Answer {
    Bytes reply;
    std::vector<Note> notes;
    int taskLogs = 0;
};

// A payload built with the stream writers.
class Payload {
public:
    Payload& KUIDField(const KUID& kuid) { return Do([&](TStream& s) { s.WriteKUID(kuid); }); }
    Payload& Int(int32_t value) { return Do([&](TStream& s) { s.WriteInt32(value); }); }
    Payload& Byte(int value) { return Do([&](TStream& s) { s.WriteByte(value); }); }
    Payload& Text(const std::string& text) { return Do([&](TStream& s) { s.WriteAnsiString(Ryn::String(text)); }); }
    Payload& Name(const std::string& text) { return Do([&](TStream& s) { s.WriteString(Ryn::PString(text)); }); }
    Payload& Raw(const Bytes& bytes) {
        return Do([&](TStream& s) { s.Write(bytes.data(), uint32_t(bytes.size())); });
    }
    template <class F>
    Payload& Do(F write) {
        Memory memory;
        write(memory.stream);
        const Bytes written = memory.Written();
        bytes_.insert(bytes_.end(), written.begin(), written.end());
        return *this;
    }
    const Bytes& Get() const { return bytes_; }
    operator Bytes() const { return bytes_; }

private:
    Bytes bytes_;
};

// A temporary installation "<tmp>/Install" with "UserData", and a store on it.
class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "qeldaemon-store-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        temp_ = pattern;
        install_ = temp_ / "Install";
        userData_ = install_ / "UserData";
        fs::create_directories(userData_);
        RegisterAssetRequests(table_);
        ASSERT_TRUE(OpenStore());
    }

    void TearDown() override {
        store_.Close();
        std::error_code ec;
        fs::remove_all(temp_, ec);
    }

    bool OpenStore() { return store_.Open(install_.string(), userData_.string(), DatabasePath()); }
    std::string DatabasePath() const { return (userData_ / "assets.tdx").string(); }

    Answer Call(int32_t code, const Bytes& payload) {
        TestRequestContext ctx(store_, connection_, code, payload);
        RequestHandler handler = table_.Find(code);
        EXPECT_NE(handler, nullptr) << "no handler for " << code;
        if (handler) handler(ctx);
        EXPECT_FALSE(ctx.notesAfterReply) << "a note went after the reply of " << code;
        return {ctx.ReplyBytes(), ctx.notes, ctx.taskLogs};
    }

    // An asset folder outside the installation, holding a "config.txt".
    fs::path SourceAsset(const std::string& name, const std::string& configText,
                         const std::vector<std::pair<std::string, std::string>>& files = {}) {
        const fs::path folder = temp_ / "sources" / name;
        WriteFile(folder / "config.txt", configText);
        for (const auto& [file, content] : files) WriteFile(folder / file, content);
        return folder;
    }

    // The KUIDs request 2 answers for the filter.
    std::vector<KUID> Query(const Bytes& filter) {
        Memory reply(Call(2, filter).reply);
        int32_t count = -1;
        reply.stream.ReadInt32(count, -1);
        std::vector<KUID> out;
        for (int32_t i = 0; i < count; ++i) {
            KUID k;
            reply.stream.ReadKUID(k);
            out.push_back(k);
        }
        EXPECT_EQ(reply.stream.GetError(), 0);
        return out;
    }

    fs::path Local(const std::string& folderName) const { return userData_ / "local" / folderName; }
    fs::path Editing(const std::string& folderName) const { return userData_ / "editing" / folderName; }

    fs::path temp_;
    fs::path install_;
    fs::path userData_;
    Store store_;
    ConnectionState connection_;
    RequestTable table_;
};

// The binary soup of the named tags, in order.
inline Bytes SoupBytes(const std::vector<std::pair<std::string, std::string>>& tags) {
    SoupPtr soup;
    soup.EnsureSoup();
    for (const auto& [name, value] : tags) soup.SetNamedTag(Ryn::PString(name), value.c_str());
    Memory memory;
    WriteBinarySoup(memory.stream, soup);
    return memory.Written();
}

// A config text: "kuid" and further tag lines.
inline std::string Config(const KUID& kuid, const std::string& more = "") {
    return "kuid " + std::string(kuid.ToTagString().View()) + "\r\n" + more;
}

// Holds the store's thread that has just loaded the watched asset's
// configuration, until released; waits are bounded so that a store that
// blocks fails the test instead of hanging it.
class ConfigGate {
public:
    explicit ConfigGate(const KUID& watched) : watched_(watched) {}
    void Loaded(const KUID& kuid) {
        if (kuid != watched_) return;
        std::unique_lock<std::mutex> lock(mutex_);
        if (reached_) return;  // held once; a retry goes on
        reached_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::seconds(60), [&] { return released_; });
    }
    bool AwaitReached() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return reached_; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    const KUID watched_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool reached_ = false;
    bool released_ = false;
};

}  // namespace storetest
