// The simulator's rows for uploads, downloads and the AP configuration banks, the extended
// command family (87), and what they share.
#pragma once

#include <map>
#include <optional>
#include <span>

#include "testing/modsim.h"

namespace modsim {

// Session rows 5, 6, 8, 11, 30 (streams), 12, 13 (downloads), 20, 21 (banks) and 87.
std::map<uint8_t, SessionHandler> TransferRows();
// The extended session command (87): settings, and the files in typed records.
std::optional<Bytes> AnswerExtCommand(Session& session, Module& module,
                                      std::span<const uint8_t> request);
// UDP command 87: the extended queries.
std::optional<Bytes> AnswerExtQuery(Module& module, std::span<const uint8_t> request);

// Whether the connection has logged in.
bool LoggedIn(const Session& session);
// A session reply: command, status, payload length big-endian, payload.
Bytes SessionReplyOf(uint8_t command, uint8_t status, std::span<const uint8_t> payload = {});
// The status a test set for the command, else `normal`.
uint8_t StatusFor(const Module& module, uint8_t command, uint8_t normal);

}  // namespace modsim
