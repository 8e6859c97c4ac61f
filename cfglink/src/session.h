// The TCP session channel to device port 4900: connect, one request and one reply per command.
#pragma once

#include <cstdint>

#include "settings.h"

namespace cfglink {

inline constexpr uint16_t kSessionPort = 4900;
inline constexpr int kSessionHeaderSize = 4;

// Connects to ip:4900 within retries x timeout milliseconds. On 1 *socket is a connected blocking
// socket; every failure closes it. 1, kTimeout (also a refused connection), kSocketError, kAborted.
int ConnectSession(uint32_t ip, int* socket, const LibSettings& s);

// Sends the request (header and payload) and reads the reply of this command into reply, whole:
// the 4-byte header, then exactly its payload length. Returns the status mapping of the reply, or
// kTimeout, kSocketError (also a closed connection), kAborted, or kRefused for a reply longer than
// cap. *reply_len (optional) receives the reply's length.
int SessionTransact(int command, int socket, const void* request, int len, void* reply, int cap,
                    const LibSettings& s, int* reply_len = nullptr);

int CloseSession(int socket);

// The result of a reply status byte for a command.
int MapSessionStatus(int command, uint8_t status);

}  // namespace cfglink
