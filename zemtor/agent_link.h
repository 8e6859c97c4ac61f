// The monitor's one link to its SNMP agent: a UDP socket, the agent's address, and the blocking
// exchange of one request for one response.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "pdu.h"
#include "common/unique_fd.h"

namespace zemtor {

constexpr size_t kMaxLinkText = 999;  // longest address or community taken from the dialog
constexpr std::chrono::milliseconds kAnswerWait{2000};

struct AgentLink {
  std::string peer_text;  // dotted IPv4 or host name, as the user typed it
  uint16_t remote_port = 161;
  uint16_t local_port = 0;
  int version = 0;  // SNMPv1
  std::string community;
  kit::UniqueFd socket;
  sockaddr_in peer{};  // sin_family stays AF_UNSPEC until the peer text resolves
  int cancel_fd = -1;  // when readable, an exchange waiting for its answer ends at once without one
};

// Resolves the agent when a peer text is set, then creates and binds the socket once.
bool OpenAgentLink(AgentLink& link);

// Fills the peer address from the peer text and remote port. On failure the old address is
// forgotten, so that nothing goes to a peer the user no longer names.
bool ResolveAgent(AgentLink& link);

// Sends GetRequest, GetNextRequest, GetResponse, SetRequest and GetBulkRequest PDUs to the
// resolved agent; assigns the next request id when the PDU has none. Returns the request id, or 0
// when nothing was sent.
int32_t SendRequest(AgentLink& link, PduRecord& pdu);

// Receives one datagram from the agent and decodes it; none for a datagram from elsewhere, a
// receive error or a mangled message.
std::unique_ptr<PduRecord> ReceiveResponse(AgentLink& link);

// Sends the request and waits up to kAnswerWait for the agent's answer carrying its request id, or
// until the link's cancel_fd is readable. No retries: none means no answer.
std::unique_ptr<PduRecord> Transact(AgentLink& link, PduRecord& request);

}  // namespace zemtor
