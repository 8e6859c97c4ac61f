// The extended command family (command 87): each command named by a 32-bit sub-code that travels
// as two big-endian halves, the low half first. Queries over UDP, settings and files over the
// login session.
#pragma once

#include <cstdint>

#include "cfglink.h"
#include "dispatch.h"
#include "settings.h"

namespace cfglink {

inline constexpr int kExtCommand = 87;

// Sub-codes.
inline constexpr uint32_t kExtStrengthLed = 0xFF000001u;
inline constexpr uint32_t kExtRfc2217 = 0x01140101u;
inline constexpr uint32_t kExtNetSelect = 0x01000002u;
inline constexpr uint32_t kExtWlanNetworkType = 0x02000002u;
inline constexpr uint32_t kExtWlanProfile = 0x02010002u;
inline constexpr uint32_t kExtWpaParameter = 0x02020002u;
inline constexpr uint32_t kExtWlanStrength = 0x02000202u;
inline constexpr uint32_t kExtWlanSpeed = 0x02010202u;
inline constexpr uint32_t kExtAsyncIoctl = 0x02000101u;
inline constexpr uint32_t kExtFileUpload = 0x80010001u;
inline constexpr uint32_t kExtFileDownload = 0x80020001u;

// File types of the file transfers.
inline constexpr int kFileWpaServerCertificate = 1;
inline constexpr int kFileWpaUserCertificate = 2;
inline constexpr int kFileWpaUserPrivateKey = 3;

// Writes the two halves of a sub-code, low half first.
void PutSubCode(uint8_t* at, uint32_t sub_code);

// One UDP query: its argument bytes (at request offsets 28 and 29; none: a 28-byte request), the
// reply buffer and its capacity, and the reply length that holds the answer (a shorter reply is a
// mismatch).
struct ExtQueryCall {
  int arg_count;
  uint8_t args[2];
  uint8_t* reply;
  int cap;
  int need;
};
using ExtQueryHandler = int (*)(const QueryContext& q, uint32_t sub_code, ExtQueryCall& call);

// Opens the query socket set, makes the module reachable and runs the sub-code's row of the
// extended query table; kStatus251 for a sub-code without a row.
int DispatchExtQuery(uint32_t sub_code, const DSINFO& rec, ExtQueryCall& call,
                     const LibSettings& s);

using ExtSessionHandler = int (*)(int socket, uint32_t sub_code, void* first, const LibSettings& s);

// Runs the sub-code's row of the extended session table on the slot's session socket, with the
// module made reachable; kStatus251 for a sub-code without a row.
int DispatchExtCommand(uint32_t sub_code, AttachSlot& slot, void* first, const LibSettings& s);

// Sends the request and awaits the reply of its sub-code (replies of others are read whole and
// dropped): 87, a signed status, length 8, 4 bytes, the sub-code. Idle waits report 0x80000057.
int ExtTransact(uint32_t sub_code, int socket, const void* request, int len, const LibSettings& s);

// Uploads of files (0x80010001): the file at path as one data record, or none to remove the
// module's file of that type; then the end record.
struct ExtFileCall {
  int type;
  const char* path;  // null: the end record alone
};

// Operations that no export offers: an upload of file type 4 (flag set) or 0, and the download of
// the module's file of type 0 into path. The frame's checks and MapResult, as the exports.
int UploadTypedFile(DeviceHandle h, const char* path, int flag);
int DownloadDeviceFile(DeviceHandle h, const char* path);

}  // namespace cfglink
