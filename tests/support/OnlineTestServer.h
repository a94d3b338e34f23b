// Test support: an online-access server on 127.0.0.1 for the client's tests.
// It frames datagrams itself (sequence and acknowledge bytes written by hand,
// each data packet acknowledged at once, nothing resent) and reads and writes
// the messages with its own codec, so that a fault shared by the client's
// reader and writer cannot hide. Single-threaded: the test calls Poll.
//
// It answers a login (code 0) with code 1 and a login reply (2) with code 3
// as the test sets them; relays code 11 to the named user with the sender's
// name; keeps groups (27 create, 28 open, 22 leave, 23 user, 24 message)
// with cookies "ck1", "ck2", ... and their members; records every datagram;
// sends raw bytes; and can go mute.
#pragma once
#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

class OnlineTestServer {
public:
    using Bytes = std::vector<uint8_t>;

    // One address that sent to the server.
    struct Client {
        sockaddr_in address{};
        std::string name;        // from its login; empty before
        std::string credential;  // from its login reply
        uint8_t expected = 1;    // next data sequence it may send
        uint8_t lastReceived = 0;
        uint8_t nextSend = 1;
        std::vector<Bytes> payloads;  // data payloads delivered in order
    };

    struct Group {
        std::string cookie;
        std::vector<std::string> members;
        std::vector<Bytes> modes;  // the fields of each code 25 and 26, as sent
    };

    OnlineTestServer();
    ~OnlineTestServer();
    OnlineTestServer(const OnlineTestServer&) = delete;
    OnlineTestServer& operator=(const OnlineTestServer&) = delete;

    uint16_t Port() const { return port_; }

    // Code 1's error text, sent when a login (code 0) arrives.
    void SetLoginRequest(const std::string& error) { loginRequestError_ = error; }
    // Code 3's fields, sent when a login reply (code 2) arrives.
    void SetLoginResult(const std::string& error, uint32_t largest, float keepAlive) {
        loginResultError_ = error;
        largest_ = largest;
        keepAlive_ = keepAlive;
    }
    // Off: codes 0 and 2 are recorded but not answered, for a test that
    // answers them by hand.
    void SetLoginAnswers(bool answer) { loginAnswers_ = answer; }
    // Answers nothing, not even acknowledgements; still records.
    void SetMute(bool mute) { mute_ = mute; }

    // Handles every datagram waiting; their number.
    int Poll();
    // Waits (real time, bounded) until a datagram is waiting, then polls;
    // the number handled, 0 when none came.
    int WaitAndPoll(std::chrono::milliseconds limit = std::chrono::seconds(5));

    // Every datagram received, in order.
    const std::vector<Bytes>& Datagrams() const { return datagrams_; }
    // Null when no client has that login name; the first client for "".
    Client* FindClient(const std::string& name);
    std::deque<Client>& Clients() { return clients_; }
    const std::map<std::string, Group>& Groups() const { return groups_; }

    // The datagram as it is.
    void SendRaw(const Client& client, const Bytes& datagram);
    // A data packet with the client's next sequence and the server's acknowledge.
    void SendData(Client& client, const Bytes& payload);

private:
    void Handle(Client& client, const Bytes& datagram);
    void HandleMessage(Client& client, const Bytes& payload);
    void SendAck(const Client& client);
    Client& ClientFor(const sockaddr_in& from);
    void SendToMember(const std::string& name, const Bytes& payload);
    Bytes UserList(const std::vector<std::pair<std::string, uint8_t>>& users) const;
    void LeaveGroup(const std::string& cookie, const std::string& name);

    int fd_ = -1;
    uint16_t port_ = 0;
    bool mute_ = false;
    bool loginAnswers_ = true;
    std::string loginRequestError_;
    std::string loginResultError_;
    uint32_t largest_ = 20000;
    float keepAlive_ = 60.0f;
    int nextCookie_ = 1;
    std::vector<Bytes> datagrams_;
    std::deque<Client> clients_;
    std::map<std::string, Group> groups_;
};

// The server's codec, also for tests that build packets by hand: 32-bit
// little-endian words; plain strings (u32 n, bytes); interned strings
// (u32 n + 1, bytes, NUL; empty u32 0).
namespace online_wire {
void PutU32(std::vector<uint8_t>& out, uint32_t value);
void PutFloat(std::vector<uint8_t>& out, float value);
void PutPlain(std::vector<uint8_t>& out, const std::string& text);
void PutInterned(std::vector<uint8_t>& out, const std::string& text);
// Readers over [at, end): false when the bytes run out.
bool GetU32(const uint8_t*& at, const uint8_t* end, uint32_t& value);
bool GetPlain(const uint8_t*& at, const uint8_t* end, std::string& text);
bool GetInterned(const uint8_t*& at, const uint8_t* end, std::string& text);
}  // namespace online_wire
