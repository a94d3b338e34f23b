// Socket owners from the socket-diagnostics netlink interface, or from the
// kernel's socket tables where that interface is missing. Both sources give
// TcpSocketEntry values; one set of rules picks the owner from them. Replies
// are read as untrusted bytes: every length is checked before it is used,
// and only datagrams the kernel itself sent are read.
#include "os/SocketOwner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "os/Assert.h"

namespace os {

namespace {

constexpr int kStateTimeWait = TCP_TIME_WAIT;
constexpr int kStateListen = TCP_LISTEN;
// A dump lists every listener of the machine; we keep only those on our port.
constexpr size_t kMaxKeptEntries = 1024;
// Each reply datagram the kernel builds fits in 32 KiB when the reader offers that much.
constexpr size_t kReplyBufferSize = 32768;
// Dumps end with NLMSG_DONE; this bounds a kernel that never sends it.
constexpr int kMaxReplyDatagrams = 65536;
constexpr int kReplyWaitMs = 2000;
// /proc/net/tcp lines are about 150 characters; longer ones are not socket lines.
constexpr size_t kMaxTableLine = 512;

const uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

bool IsV4Mapped(const uint8_t address[16]) { return std::memcmp(address, kMappedPrefix, 12) == 0; }

TcpEndpoint MakeTcpEndpointV6(const uint8_t address[16], uint16_t port) {
    TcpEndpoint out;
    std::memcpy(out.address, address, 16);
    out.port = port;
    return out;
}

bool EndpointFromSockaddr(const sockaddr_storage& address, socklen_t length, TcpEndpoint* out) {
    if (address.ss_family == AF_INET && length >= socklen_t(sizeof(sockaddr_in))) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(address);
        *out = MakeTcpEndpointV4(reinterpret_cast<const uint8_t*>(&in.sin_addr), ntohs(in.sin_port));
        return true;
    }
    if (address.ss_family == AF_INET6 && length >= socklen_t(sizeof(sockaddr_in6))) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
        *out = MakeTcpEndpointV6(in6.sin6_addr.s6_addr, ntohs(in6.sin6_port));
        return true;
    }
    return false;
}

// Folds the owners of the sockets that could answer into one: none when
// there is none, or when they differ.
class OwnerVote {
public:
    void Add(UserId uid) {
        if (owner_ && *owner_ != uid) mixed_ = true;
        owner_ = uid;
    }
    std::optional<UserId> Result() const { return mixed_ ? std::nullopt : owner_; }

private:
    std::optional<UserId> owner_;
    bool mixed_ = false;
};

using EntryFilter = bool (*)(const TcpSocketEntry& entry, const void* context);

// Keeps the entries the filter takes; false when more come than are kept.
bool Keep(const TcpSocketEntry& entry, EntryFilter filter, const void* context, std::vector<TcpSocketEntry>* kept) {
    if (!filter(entry, context)) return true;
    if (kept->size() >= kMaxKeptEntries) return false;
    kept->push_back(entry);
    return true;
}

// ---- The socket-diagnostics interface ----

enum class Outcome {
    Answered,
    Unavailable,  // the interface is missing here (or could not find the socket): ask the tables
    Failed,       // it could not be told
};

bool MeansUnavailable(int error) {
    return error == EPROTONOSUPPORT || error == EAFNOSUPPORT || error == ENOENT || error == EOPNOTSUPP ||
           error == EPERM || error == EACCES;
}

std::atomic<uint32_t> g_sequence{1};

class FdCloser {
public:
    explicit FdCloser(int fd) : fd_(fd) {}
    ~FdCloser() {
        if (fd_ >= 0) close(fd_);
    }
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;

private:
    int fd_;
};

bool EntryFromDiag(const inet_diag_msg& message, TcpSocketEntry* entry) {
    const auto* source = reinterpret_cast<const uint8_t*>(message.id.idiag_src);
    const auto* destination = reinterpret_cast<const uint8_t*>(message.id.idiag_dst);
    const uint16_t sourcePort = ntohs(message.id.idiag_sport);
    const uint16_t destinationPort = ntohs(message.id.idiag_dport);
    if (message.idiag_family == AF_INET) {
        entry->local = MakeTcpEndpointV4(source, sourcePort);
        entry->remote = MakeTcpEndpointV4(destination, destinationPort);
    } else if (message.idiag_family == AF_INET6) {
        entry->local = MakeTcpEndpointV6(source, sourcePort);
        entry->remote = MakeTcpEndpointV6(destination, destinationPort);
    } else {
        return false;
    }
    entry->state = message.idiag_state;
    entry->uid = message.idiag_uid;
    entry->inode = message.idiag_inode;
    return true;
}

// One request; the entries of its answer that the filter takes. A dump
// reads until NLMSG_DONE; a lookup of one socket ends with its one answer.
Outcome AskKernel(const inet_diag_req_v2& body, bool dump, EntryFilter filter, const void* context,
                  std::vector<TcpSocketEntry>* kept) {
    const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return MeansUnavailable(errno) ? Outcome::Unavailable : Outcome::Failed;
    FdCloser closer(fd);
    const timeval wait{kReplyWaitMs / 1000, (kReplyWaitMs % 1000) * 1000};
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0) return Outcome::Failed;

    struct {
        nlmsghdr header;
        inet_diag_req_v2 body;
    } request{};
    const uint32_t sequence = g_sequence.fetch_add(1);
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = uint16_t(NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0));
    request.header.nlmsg_seq = sequence;
    request.body = body;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do {
        sent = sendto(fd, &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) return MeansUnavailable(errno) ? Outcome::Unavailable : Outcome::Failed;
    if (size_t(sent) != sizeof request) return Outcome::Failed;

    std::vector<uint8_t> buffer(kReplyBufferSize);
    for (int datagram = 0; datagram < kMaxReplyDatagrams; ++datagram) {
        sockaddr_nl from{};
        iovec slot{buffer.data(), buffer.size()};
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &slot;
        message.msg_iovlen = 1;
        ssize_t received;
        do {
            received = recvmsg(fd, &message, 0);
        } while (received < 0 && errno == EINTR);
        if (received < 0 || (message.msg_flags & MSG_TRUNC)) return Outcome::Failed;
        // Another process may send to our port id; only the kernel's word counts.
        if (message.msg_namelen < sizeof from || from.nl_family != AF_NETLINK || from.nl_pid != 0) continue;

        int left = int(received);
        for (const auto* header = reinterpret_cast<const nlmsghdr*>(buffer.data()); NLMSG_OK(header, left);
             header = NLMSG_NEXT(header, left)) {
            // NLMSG_OK holds each message to the bytes received.
            KORVEX_ASSERT(reinterpret_cast<const uint8_t*>(header) + header->nlmsg_len <= buffer.data() + received);
            if (header->nlmsg_seq != sequence) continue;
            if (header->nlmsg_type == NLMSG_DONE) return Outcome::Answered;
            if (header->nlmsg_type == NLMSG_ERROR) {
                if (header->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return Outcome::Failed;
                nlmsgerr error;
                std::memcpy(&error, NLMSG_DATA(header), sizeof error);
                if (error.error == 0) continue;  // an acknowledgement
                return MeansUnavailable(-error.error) ? Outcome::Unavailable : Outcome::Failed;
            }
            if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
            if (header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return Outcome::Failed;
            inet_diag_msg diag;
            std::memcpy(&diag, NLMSG_DATA(header), sizeof diag);
            TcpSocketEntry entry;
            if (EntryFromDiag(diag, &entry) && !Keep(entry, filter, context, kept)) return Outcome::Failed;
            if (!dump) return Outcome::Answered;
        }
    }
    return Outcome::Failed;
}

inet_diag_req_v2 DiagRequest(uint8_t family, uint32_t states) {
    inet_diag_req_v2 body{};
    body.sdiag_family = family;
    body.sdiag_protocol = IPPROTO_TCP;
    body.idiag_states = states;
    body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    return body;
}

// The address as the request carries it: IPv4 in the first word, IPv6 whole.
void PutAddress(uint8_t family, const TcpEndpoint& endpoint, __be32 out[4]) {
    if (family == AF_INET) {
        std::memcpy(out, endpoint.address + 12, 4);
    } else {
        std::memcpy(out, endpoint.address, 16);
    }
}

// ---- The kernel's socket tables ----

// Reads the table's socket lines. A missing IPv6 table is a machine without
// IPv6: no such socket. Failed when the table cannot be read or more entries
// match than are kept.
Outcome ReadTable(bool v6, EntryFilter filter, const void* context, std::vector<TcpSocketEntry>* kept) {
    FILE* table = std::fopen(v6 ? "/proc/net/tcp6" : "/proc/net/tcp", "re");
    if (!table) return v6 && errno == ENOENT ? Outcome::Answered : Outcome::Failed;
    char line[kMaxTableLine];
    bool ok = true;
    bool overlong = false;
    while (ok && std::fgets(line, sizeof line, table)) {
        const size_t length = std::strlen(line);
        const bool whole = length > 0 && line[length - 1] == '\n';
        // A line longer than the buffer is skipped, head and rest.
        if (overlong || !whole) {
            overlong = !whole;
            continue;
        }
        TcpSocketEntry entry;
        if (ParseTcpTableLine(std::string_view(line, length - 1), v6, &entry)) {
            ok = Keep(entry, filter, context, kept);
        }
    }
    ok = ok && !std::ferror(table);
    std::fclose(table);
    return ok ? Outcome::Answered : Outcome::Failed;
}

// The entries of one family, from the netlink interface or else its table.
Outcome Collect(uint8_t family, const inet_diag_req_v2& body, bool dump, EntryFilter filter, const void* context,
                std::vector<TcpSocketEntry>* kept) {
    const Outcome asked = AskKernel(body, dump, filter, context, kept);
    if (asked != Outcome::Unavailable) return asked;
    kept->clear();
    return ReadTable(family == AF_INET6, filter, context, kept);
}

struct PeerQuery {
    TcpEndpoint ours;
    TcpEndpoint peer;
};

bool TakePeer(const TcpSocketEntry& entry, const void* context) {
    const auto* query = static_cast<const PeerQuery*>(context);
    return IsPeerSocket(entry, query->ours, query->peer);
}

bool TakeListener(const TcpSocketEntry& entry, const void* context) {
    return IsLoopbackListener(entry, *static_cast<const uint16_t*>(context));
}

uint32_t ParseHex(std::string_view text, bool* ok) {
    if (text.empty() || text.size() > 8) *ok = false;
    uint32_t value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else {
            *ok = false;
            return 0;
        }
        value = value << 4 | uint32_t(digit);
    }
    return value;
}

uint64_t ParseDecimal(std::string_view text, bool* ok) {
    if (text.empty() || text.size() > 19) *ok = false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            *ok = false;
            return 0;
        }
        value = value * 10 + uint64_t(c - '0');
    }
    return value;
}

// "0100007F:1F90": the address as the kernel prints it (each 32-bit word of
// it in host order, eight hex digits), a colon, the port in hex.
bool ParseTableEndpoint(std::string_view text, bool v6, TcpEndpoint* out) {
    const size_t words = v6 ? 4 : 1;
    if (text.size() != words * 8 + 5 || text[words * 8] != ':') return false;
    bool ok = true;
    uint8_t address[16] = {};
    for (size_t i = 0; i < words; ++i) {
        const uint32_t word = ParseHex(text.substr(i * 8, 8), &ok);
        std::memcpy(address + i * 4, &word, 4);
    }
    const uint32_t port = ParseHex(text.substr(words * 8 + 1), &ok);
    if (!ok) return false;
    *out = v6 ? MakeTcpEndpointV6(address, uint16_t(port)) : MakeTcpEndpointV4(address, uint16_t(port));
    return true;
}

}  // namespace

UserId GetUserId() { return geteuid(); }

TcpEndpoint MakeTcpEndpointV4(const uint8_t address[4], uint16_t port) {
    TcpEndpoint out;
    std::memcpy(out.address, kMappedPrefix, 12);
    std::memcpy(out.address + 12, address, 4);
    out.port = port;
    return out;
}

bool ParseTcpTableLine(std::string_view line, bool v6, TcpSocketEntry* entry) {
    // sl, local, remote, st, tx:rx, tr:when, retrnsmt, uid, timeout, inode
    std::string_view fields[10];
    size_t count = 0;
    size_t at = 0;
    while (count < 10) {
        while (at < line.size() && line[at] == ' ') ++at;
        if (at == line.size()) break;
        const size_t end = std::min(line.find(' ', at), line.size());
        fields[count++] = line.substr(at, end - at);
        at = end;
    }
    if (count < 10 || fields[0].empty() || fields[0].back() != ':') return false;
    TcpSocketEntry parsed;
    bool ok = ParseTableEndpoint(fields[1], v6, &parsed.local) && ParseTableEndpoint(fields[2], v6, &parsed.remote);
    if (!ok || fields[3].size() != 2) return false;
    parsed.state = int(ParseHex(fields[3], &ok));
    const uint64_t uid = ParseDecimal(fields[7], &ok);
    parsed.inode = ParseDecimal(fields[9], &ok);
    if (!ok || uid > UINT32_MAX) return false;
    parsed.uid = UserId(uid);
    *entry = parsed;
    return true;
}

bool IsPeerSocket(const TcpSocketEntry& entry, const TcpEndpoint& ours, const TcpEndpoint& peer) {
    // A time-wait socket is listed with user 0 and no inode: nobody's.
    return entry.local == peer && entry.remote == ours && entry.state != kStateTimeWait &&
           entry.state != kStateListen && entry.inode != 0;
}

bool IsLoopbackListener(const TcpSocketEntry& entry, uint16_t port) {
    static const uint8_t kAnyV6[16] = {};
    static const uint8_t kLoopbackV4[4] = {127, 0, 0, 1};
    static const uint8_t kAnyV4[4] = {};
    if (entry.state != kStateListen || entry.local.port != port || entry.inode == 0) return false;
    const TcpEndpoint loopback = MakeTcpEndpointV4(kLoopbackV4, port);
    const TcpEndpoint anyV4 = MakeTcpEndpointV4(kAnyV4, port);
    const TcpEndpoint anyV6 = MakeTcpEndpointV6(kAnyV6, port);
    return entry.local == loopback || entry.local == anyV4 || entry.local == anyV6;
}

std::optional<UserId> GetPeerSocketOwner(SocketHandle connection) {
    sockaddr_storage local{};
    sockaddr_storage remote{};
    socklen_t localLength = sizeof local;
    socklen_t remoteLength = sizeof remote;
    PeerQuery query;
    if (getsockname(connection, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        getpeername(connection, reinterpret_cast<sockaddr*>(&remote), &remoteLength) != 0 ||
        !EndpointFromSockaddr(local, localLength, &query.ours) ||
        !EndpointFromSockaddr(remote, remoteLength, &query.peer)) {
        return std::nullopt;
    }
    // The kernel finds a v4-mapped pair by its IPv4 lookup, whichever family holds it.
    const uint8_t family = IsV4Mapped(query.ours.address) && IsV4Mapped(query.peer.address) ? AF_INET : AF_INET6;
    // The peer's socket: source the peer's endpoint, destination ours.
    inet_diag_req_v2 body = DiagRequest(family, ~0u);
    body.id.idiag_sport = htons(query.peer.port);
    body.id.idiag_dport = htons(query.ours.port);
    PutAddress(family, query.peer, body.id.idiag_src);
    PutAddress(family, query.ours, body.id.idiag_dst);

    std::vector<TcpSocketEntry> found;
    Outcome outcome = AskKernel(body, false, TakePeer, &query, &found);
    if (outcome == Outcome::Unavailable) {
        // Without the interface both tables are read: a socket of either
        // family may hold a v4-mapped pair.
        found.clear();
        const bool bothRead = ReadTable(false, TakePeer, &query, &found) == Outcome::Answered &&
                              ReadTable(true, TakePeer, &query, &found) == Outcome::Answered;
        outcome = bothRead ? Outcome::Answered : Outcome::Failed;
    }
    if (outcome != Outcome::Answered) return std::nullopt;
    OwnerVote vote;
    for (const TcpSocketEntry& entry : found) vote.Add(entry.uid);
    return vote.Result();
}

std::optional<UserId> GetLoopbackListenerOwner(uint16_t port) {
    if (port == 0) return std::nullopt;
    std::vector<TcpSocketEntry> found;
    for (uint8_t family : {uint8_t(AF_INET), uint8_t(AF_INET6)}) {
        // The kernel skips listeners of other source ports; the filter checks again.
        inet_diag_req_v2 body = DiagRequest(family, 1u << kStateListen);
        body.id.idiag_sport = htons(port);
        std::vector<TcpSocketEntry> ofFamily;
        if (Collect(family, body, true, TakeListener, &port, &ofFamily) != Outcome::Answered) return std::nullopt;
        found.insert(found.end(), ofFamily.begin(), ofFamily.end());
    }
    OwnerVote vote;
    for (const TcpSocketEntry& entry : found) vote.Add(entry.uid);
    return vote.Result();
}

}  // namespace os
