// The online-access messages: the code byte that begins every VOZ data
// packet between the client and the online-access server, and the small
// constants of their fields. The test server keeps its own copy on purpose.
#pragma once
#include <cstdint>

namespace OnlinePacket {

// Client to server.
inline constexpr uint8_t kLogin = 0;
inline constexpr uint8_t kLoginReply = 2;
inline constexpr uint8_t kSendMessage = 11;
inline constexpr uint8_t kLeaveGroup = 22;
inline constexpr uint8_t kGroupUser = 23;
inline constexpr uint8_t kSendGroupMessage = 24;
inline constexpr uint8_t kGroupMode = 25;
inline constexpr uint8_t kGroupUserMode = 26;
inline constexpr uint8_t kCreateGroup = 27;
inline constexpr uint8_t kOpenGroup = 28;

// Server to client.
inline constexpr uint8_t kLoginRequest = 1;
inline constexpr uint8_t kLoginResult = 3;
inline constexpr uint8_t kMessage = 10;
inline constexpr uint8_t kVersionedMessage = 11;
inline constexpr uint8_t kGroupCreated = 20;
inline constexpr uint8_t kGroupOpened = 21;
inline constexpr uint8_t kGroupClosed = 22;
inline constexpr uint8_t kGroupUsers = 23;
inline constexpr uint8_t kGroupMessage = 24;

// The code read from an empty packet.
inline constexpr uint8_t kNoCode = 255;

// Action byte of kGroupUser, status byte of a user-list entry.
inline constexpr uint8_t kUserAdd = 0;
inline constexpr uint8_t kUserRemoved = 255;

// Version written into every message the client sends.
inline constexpr int32_t kSentMessageVersion = 1;

}  // namespace OnlinePacket

// Format version, the first word of "oa_messages.dat".
inline constexpr int32_t kStoredMessagesVersion = 1;
inline constexpr const char* kStoredMessagesFolder = "cache";
inline constexpr const char* kStoredMessagesFile = "oa_messages.dat";

// Most messages kept unread: the endpoint's store of messages for no client
// and each script object's list of received ones. Past it the oldest goes.
inline constexpr int32_t kOnlineMessageListLimit = 1000;
