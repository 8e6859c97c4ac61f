// Module search by broadcast or by one address, round by round.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "cfglink.h"
#include "clock.h"
#include "codes.h"
#include "common/byteorder.h"
#include "local_addresses.h"
#include "slots.h"
#include "socket_set.h"

namespace cfglink {
namespace {

// Reaching this count ends the search at once with success, even if a round is still open.
constexpr int kMaxFound = 512;
// Fixes the largest request at 8 + 12 * 256 = 3080 bytes. Modules found after the 256th are not
// listed in it, so a repeated reply from one of them is dropped by the SameModule check in Search.
constexpr int kMaxExcluded = 256;
constexpr int kSearchRequestHeader = 8;
constexpr int kSearchReplySize = 24;
constexpr int kKeySize = 12;

std::mutex g_search_lock;
// Set while this thread runs a search: a SearchProc that searches again gets -5, not a deadlock.
thread_local bool t_in_search = false;

// Addresses are left out of the comparison, so a module that answers through two local interfaces
// is still reported once.
bool SameModule(const DSINFO& a, const DSINFO& b) {
  return a.model_id == b.model_id && a.ap_id == b.ap_id && std::memcmp(a.mac, b.mac, 6) == 0;
}

// Search request: header of 8 bytes and the keys of the first 256 modules found so far.
int BuildRequest(uint8_t* buf, const std::vector<std::unique_ptr<DSINFO>>& found) {
  int n = std::min<int>(static_cast<int>(found.size()), kMaxExcluded);
  int len = kSearchRequestHeader + kKeySize * n;
  buf[0] = 1;
  buf[1] = 0;
  // The length covers the header too and is big-endian, unlike the little-endian ids in the keys:
  // three modules give 8 + 36 = 44.
  kit::PutU16BE(buf + 2, static_cast<uint16_t>(len));
  kit::PutU32LE(buf + 4, 0);
  for (int i = 0; i < n; ++i) {
    uint8_t* key = buf + kSearchRequestHeader + kKeySize * i;
    kit::PutU32LE(key, found[i]->ap_id);
    kit::PutU16LE(key + 4, found[i]->model_id);
    std::memcpy(key + 6, found[i]->mac, 6);
  }
  return len;
}

// Reads up to byte 23, so the reply must be complete; Search ensures this by passing
// kSearchReplySize to WaitReply as the minimum length.
void ParseReply(const uint8_t* reply, DSINFO& rec) {
  rec.ap_id = kit::GetU32LE(reply + 8);
  rec.model_id = kit::GetU16LE(reply + 12);
  std::memcpy(rec.mac, reply + 14, 6);
  rec.device_ip = kit::GetIPv4(reply + 20);
}

int Search(uint32_t target, SearchProc proc) {
  const bool unicast = target != 0 && target != 0xFFFFFFFFu;
  const uint32_t to = unicast ? target : 0xFFFFFFFFu;
  LibSettings wait;  // no ProgressProc during a search
  const int64_t timeout = std::max(0, TheSearchSettings().timeout.load());
  const int rounds = TheSearchSettings().rounds;

  LocalAddressList addresses;
  if (!CollectLocalAddresses(addresses)) return kSocketError;
  SocketSet set;
  if (OpenSocketSet(set, true, &addresses) != 1) return kSocketError;

  std::vector<std::unique_ptr<DSINFO>> found;
  uint8_t request[kSearchRequestHeader + kKeySize * kMaxExcluded];
  uint8_t buf[kSearchReplySize];
  for (int round = 0;;) {
    int len = BuildRequest(request, found);
    if (SendToAll(set, to, kQueryPort, request, len) != 1) return kSocketError;
    bool found_new = false;
    // A round ends one time-out after its start or after its last new module: replies that bring
    // nothing new (a host re-sending one) must not keep it open.
    int64_t round_end = NowMs() + timeout;
    for (;;) {
      ReplyBuffer reply{buf, kSearchReplySize, 0, kSearchReplySize};
      sockaddr_in from;
      uint32_t local;
      const int64_t left = round_end - NowMs();
      // With exactly 0 ms left WaitReply still looks once for a queued reply; below 0 it is not
      // called and the round ends.
      wait.timeout = static_cast<int>(std::max<int64_t>(0, left));
      int r = left < 0 ? kTimeout : WaitReply(set, 1, 0, reply, &from, &local, wait);
      if (r == kTimeout) {
        // A null record tells the caller that a round has ended, and gives it a chance to stop the
        // search by returning 0.
        if (proc(nullptr) == 0) return kAborted;
        break;
      }
      if (r != 1) return r;
      DSINFO rec{};
      ParseReply(buf, rec);
      bool known = false;
      for (const auto& f : found)
        if (SameModule(*f, rec)) known = true;
      if (known) continue;
      rec.reply_address = from.sin_addr.s_addr != 0 ? from.sin_addr.s_addr : rec.device_ip;
      rec.local_address = local;
      rec.flags = unicast ? DSINFO_FLAG_UNICAST : 0;
      std::unique_ptr<DSINFO> kept(new (std::nothrow) DSINFO(rec));
      if (!kept) return kNoMemory;
      // The caller sees the heap copy, not rec, so the pointer stays valid until the search
      // returns, even when the vector grows.
      if (proc(kept.get()) == 0) return kAborted;
      found.push_back(std::move(kept));
      if (found.size() == kMaxFound || unicast) return kSuccess;
      found_new = true;
      round_end = NowMs() + timeout;
    }
    // A round with a new module counts as the first quiet one. With rounds = 5, a search that
    // finds nothing sends five requests, and after the last find four more rounds must stay quiet.
    round = found_new ? 1 : round + 1;
    if (round >= rounds) return unicast ? kTimeout : kSuccess;
  }
}

}  // namespace
}  // namespace cfglink

using namespace cfglink;

extern "C" int dsc_EnumSearch(uint32_t target, SearchProc proc) {
  // The flag has to be tested before the lock is taken, since std::mutex cannot be locked twice by
  // one thread.
  if (proc == nullptr || t_in_search) return DSC_ERR_ARGUMENT;
  std::lock_guard lock(g_search_lock);
  t_in_search = true;
  int r;
  // Growing the vector can throw; catching it here keeps the exception out of the C caller and
  // lets the flag be cleared below.
  try {
    r = Search(target, proc);
  } catch (const std::bad_alloc&) {
    r = kNoMemory;
  }
  t_in_search = false;
  return MapResult(r);
}
