// Test support: a scriptable stand-in for the asset-database daemon on a
// loopback port. It lays out a temporary installation, publishes its port in
// the database's inter-process record under the pid of a live child process
// (the record trusts a port only while its owner lives, and the owner must
// not be the client's own process), and runs a script on a thread of its own
// that accepts connections, checks the client's bytes and sends canned ones.
// Every wait is bounded in real time; the destructor kills and reaps the
// child and removes the record and the tree.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "assetdb/QelClient.h"
#include "support/Bytes.h"

class LoopbackPort;

// The options program start-up passes the client.
OptionFlags StartupOptions(bool clientFlag = true);
// Those for a client of a fake daemon: launching the daemon starts nothing.
OptionFlags FakeDaemonOptions();

// Runs the call on a thread and waits at most `limit` for it; a call that
// does not return (a deadlock) is left behind and the result is false.
bool RunWithin(std::function<void()> call, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Little-endian int32.
Bytes LE32(int32_t value);
// 'repl', the id, the length, the body.
Bytes ReplyFrame(int32_t transactionId, const Bytes& body);
// 'note', the type, the length, the body.
Bytes NoteFrame(int32_t type, const Bytes& body);

class FakeDaemon {
public:
    // Sets the program's install folder to the temporary tree and starts
    // networking, as start-up does before the client connects. Until it is
    // destroyed the client launches no daemon process (a test may install a
    // launcher of its own).
    FakeDaemon();
    ~FakeDaemon();
    FakeDaemon(const FakeDaemon&) = delete;
    FakeDaemon& operator=(const FakeDaemon&) = delete;

    const std::string& Root() const { return root_; }
    const std::string& DatabasePath() const { return databasePath_; }
    uint16_t Port() const;

    // The record names the live owner and the port / names nobody (owner
    // -1, port 0), as a daemon leaves it when it ends.
    void Publish();
    void Withdraw();

    // Runs the script on the daemon's thread. Finish waits at most 20 s for
    // it; when it has not ended its connection is shut down first.
    void Run(std::function<void(FakeDaemon&)> script);
    bool Finish();

    // ---- For scripts ----
    // The next connection, within 10 s.
    bool Accept();
    int AcceptCount() const { return accepted_.load(); }
    // Exactly n bytes; fewer when the client closed or 10 s passed.
    Bytes Read(size_t n);
    bool Write(const Bytes& bytes);
    // True when the client closes the connection within 10 s with no
    // further byte sent.
    bool ClientClosed();
    void Close();

    // The client's handshake for this database, with the given client flag.
    Bytes ClientHello(int32_t clientFlag = 1) const;
    // Accept, check the client's handshake byte for byte, answer with the
    // daemon's tag and the two values.
    bool AcceptHandshake(int32_t clientFlag = 1, int32_t first = 330, int32_t second = 43434);

    struct Request {
        int32_t code = 0;
        int32_t transactionId = 0;
        Bytes payload;
        Bytes raw;  // the whole frame as it came
    };
    // One request frame; false when it does not come whole.
    bool ReadRequest(Request& request);
    // Reads one request and answers it with the body.
    bool Answer(const Bytes& body, Request* request = nullptr);

private:
    std::string root_;
    std::string databasePath_;
    std::unique_ptr<LoopbackPort> port_;
    int ownerPid_ = 0;
    std::atomic<int> connection_{-1};
    std::atomic<int> accepted_{0};
    std::thread script_;
    std::atomic<bool> scriptDone_{true};
};
