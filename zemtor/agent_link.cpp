/*
 * Exchanges request and response messages with one agent over a UDP socket. OpenAgentLink resolves
 * the peer and binds the socket, both kept in the AgentLink that the other functions work on.
 * SendRequest fills in missing fields, encodes and sends; ReceiveOne takes in a datagram, checks
 * its sender and decodes it. Transact joins the two, pairing answer and request by id until a
 * deadline passes or the cancel descriptor fires.
 */
#include "agent_link.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "message.h"
#include "notice.h"

namespace zemtor {
namespace {

// Foreign lets Transact go on waiting, whereas Failed ends the exchange.
enum class Received { Response, Foreign, Failed };

// The socket is not connected, so datagrams from other hosts can arrive too. Address and port must
// both match; both sides are in network byte order and need no conversion.
bool FromAgent(const AgentLink& link, const sockaddr_in& from) {
  return from.sin_family == AF_INET && from.sin_addr.s_addr == link.peer.sin_addr.s_addr &&
         from.sin_port == link.peer.sin_port;
}

// Receives one datagram; one from another sender is dropped before it is decoded.
Received ReceiveOne(AgentLink& link, std::unique_ptr<PduRecord>& response) {
  uint8_t buffer[kMaxMessage];
  sockaddr_in from{};
  socklen_t from_length = sizeof from;
  // With MSG_TRUNC the result is the datagram's real length even when it exceeds the buffer, which
  // is how the size check below notices a cut message.
  const ssize_t n = ::recvfrom(link.socket.get(), buffer, sizeof buffer, MSG_TRUNC,
                               reinterpret_cast<sockaddr*>(&from), &from_length);
  if (n < 0) {
    std::fprintf(stderr, "recvfrom: %s\n", std::strerror(errno));
    return Received::Failed;
  }
  if (!FromAgent(link, from)) return Received::Foreign;
  try {
    response = CreatePdu(asn::kGetResponse);
    response->peer = from;
    // A datagram longer than the buffer arrives cut and is as mangled as a broken one.
    if (size_t(n) > sizeof buffer || !DecodeMessage(*response, {buffer, size_t(n)})) {
      response.reset();
      ShowNotice(QStringLiteral("Mangled packet"));
      return Received::Failed;
    }
  } catch (const std::bad_alloc&) {
    response.reset();
    ShowNotice(QStringLiteral("Out of memory!"));
    return Received::Failed;
  }
  return Received::Response;
}

int32_t NextRequestId() {
  static uint32_t counter = 0;  // process-wide, never reset
  // Ids run from 1 to INT32_MAX and then start again at 1. Zero is left out because SendRequest
  // returns it for failure and reads it in a request as "no id yet".
  if (++counter > uint32_t(INT32_MAX)) counter = 1;
  return int32_t(counter);
}

}  // namespace

bool ResolveAgent(AgentLink& link) {
  // Clearing the peer first means a failed lookup leaves no old address behind: the family is then
  // not AF_INET and SendRequest refuses to send.
  link.peer = sockaddr_in{};
  in_addr address{};
  if (::inet_pton(AF_INET, link.peer_text.c_str(), &address) != 1) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (link.peer_text.empty() ||
        ::getaddrinfo(link.peer_text.c_str(), nullptr, &hints, &found) != 0 || !found) {
      ShowNotice(QStringLiteral("Can't resolve hostname"));
      return false;
    }
    address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
  }
  link.peer.sin_family = AF_INET;
  link.peer.sin_port = htons(link.remote_port);
  link.peer.sin_addr = address;
  return true;
}

bool OpenAgentLink(AgentLink& link) {
  // A failed lookup doesn't keep the socket from opening; the peer can be resolved later with
  // ResolveAgent.
  if (!link.peer_text.empty()) ResolveAgent(link);
  if (link.socket.valid()) return true;
  // The descriptor moves into the link only after bind succeeds, so the link never holds an
  // unbound socket.
  kit::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    ShowNotice(QStringLiteral("Can't create socket"));
    return false;
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(link.local_port);
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    ShowNotice(QStringLiteral("Can't bind socket"));
    return false;
  }
  link.socket = std::move(fd);
  return true;
}

int32_t SendRequest(AgentLink& link, PduRecord& pdu) {
  switch (pdu.type) {
    case asn::kGetRequest:
    case asn::kGetNextRequest:
    case asn::kGetResponse:
    case asn::kSetRequest:
    case asn::kGetBulkRequest:
      break;
    default:
      return 0;
  }
  if (!link.socket.valid() || link.peer.sin_family != AF_INET) return 0;
  // The caller's record is changed: it keeps the new id, and error fields still at -1 go out as 0.
  if (pdu.request_id == 0) pdu.request_id = NextRequestId();
  if (pdu.error_status == -1) pdu.error_status = 0;
  if (pdu.error_index == -1) pdu.error_index = 0;
  pdu.peer = link.peer;

  Bytes message;
  if (!EncodeMessage(link.version, link.community, pdu, message)) {
    ShowNotice(QStringLiteral("Error building packet"));
    return 0;
  }
  const ssize_t sent = ::sendto(link.socket.get(), message.data(), message.size(), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&pdu.peer), sizeof pdu.peer);
  return sent == ssize_t(message.size()) ? pdu.request_id : 0;
}

std::unique_ptr<PduRecord> ReceiveResponse(AgentLink& link) {
  std::unique_ptr<PduRecord> response;
  // The outcome is dropped, so a null result can mean a foreign datagram as well as a failure.
  ReceiveOne(link, response);
  return response;
}

std::unique_ptr<PduRecord> Transact(AgentLink& link, PduRecord& request) {
  const int32_t id = SendRequest(link, request);
  if (id == 0) return nullptr;
  // One fixed deadline covers the whole exchange, so stray or late datagrams can't prolong the
  // wait.
  const auto deadline = std::chrono::steady_clock::now() + kAnswerWait;
  for (;;) {
    // Rounding up turns a remaining 0.4 ms into 1; rounding down would give 0 and end the wait
    // early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return nullptr;
    pollfd readable[2] = {{link.socket.get(), POLLIN, 0}, {link.cancel_fd, POLLIN, 0}};
    const int ready = ::poll(readable, link.cancel_fd >= 0 ? 2 : 1, int(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    // Without a cancel descriptor the second entry isn't polled and its revents stays 0. When both
    // are ready, cancelling wins over the waiting datagram.
    if (ready <= 0 || readable[1].revents != 0) return nullptr;

    std::unique_ptr<PduRecord> response;
    switch (ReceiveOne(link, response)) {
      case Received::Response:
        if (response->request_id == id) return response;
        break;  // a late answer to an earlier request
      case Received::Foreign:
        break;
      case Received::Failed:
        return nullptr;
    }
  }
}

}  // namespace zemtor
