// The IP-location listener: "VRAX" reports sent on loopback, including truncated and over-long
// ones, and a report sent by a simulated module across the test network.
#include <poll.h>

#include <cstring>
#include <string>

#include "session_fixture.h"
#include "udp_peer.h"  // kLoopback, loopback up

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kPort = 7001;

// Each test gets its own library socket bound to loopback and a plain UDP socket to send from. The
// bytes go through the real network stack, so the tests see a report just as dsc_IPLocationPoll
// takes it from the socket.
class Listener : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(dsc_IPLocationStart(&sock_, kLoopback, kPort), DSC_OK);
    sender_ = ::socket(AF_INET, SOCK_DGRAM, 0);
  }
  void TearDown() override {
    dsc_IPLocationEnd(sock_);
    ::close(sender_);
  }
  // Returns once the listener's socket is readable, so the caller can poll the library at once. A
  // failed ASSERT leaves only this function, not the test that called it. If a report is already
  // queued, the wait ends on that one.
  void Send(const Bytes& datagram) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kPort);
    to.sin_addr.s_addr = kLoopback;
    ASSERT_EQ(::sendto(sender_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
                       sizeof to),
              ssize_t(datagram.size()));
    pollfd p{sock_, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 2000), 1);  // arrived
  }
  // The report of the datagram, parsed into a record that starts as `start`.
  IPLocationReport Parse(const Bytes& datagram, const IPLocationReport& start, int* result) {
    Send(datagram);
    // The record starts from the caller's bytes, so whatever the library leaves alone can be
    // recognised afterwards.
    IPLocationReport rep = start;
    *result = dsc_IPLocationPoll(sock_, &rep);
    return rep;
  }

  int sock_ = -1;
  int sender_ = -1;
};

// The records follow the four magic bytes directly, with no count and no end mark. An empty list
// gives the magic alone.
Bytes Report(std::initializer_list<Bytes> records) {
  Bytes out{'V', 'R', 'A', 'X'};
  for (const Bytes& r : records) out.insert(out.end(), r.begin(), r.end());
  return out;
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The length is a single byte, so a value must stay below 256 bytes: 256 would be written as 0.
Bytes Record(uint8_t type, const Bytes& value) {
  Bytes out{type, uint8_t(value.size())};
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

IPLocationReport Filled(uint8_t byte) {
  IPLocationReport rep;
  std::memset(&rep, byte, sizeof rep);
  return rep;
}

// Reads the record by byte offset instead of by member, so the tests pin its memory layout and can
// also look at bytes that belong to no record type.
Bytes BytesOf(const IPLocationReport& rep, size_t offset, size_t n) {
  auto* p = reinterpret_cast<const uint8_t*>(&rep);
  return Bytes(p + offset, p + offset + n);
}

TEST_F(Listener, RecordsLandInTheirFields) {
  const Bytes name(45, 'n');  // longer than the field
  int result = 0;
  // The datagram is 97 bytes long, so nothing here is lost to the 128-byte limit. Types 7, 8 and
  // 200 carry 0xEE, which would show up if one of them were stored. The checks below cover offsets
  // 0 to 63 without a gap.
  IPLocationReport rep = Parse(Report({Record(1, name), Record(9, {1, 2, 3, 4}), Record(2, {5, 6, 7, 8}),
                                       Record(3, {9, 10, 11, 12, 13, 14}), Record(4, {15, 16, 17, 18}),
                                       Record(5, {19, 20, 21, 22}), Record(6, {23, 24}),
                                       Record(7, {0xEE, 0xEE}), Record(8, {0xEE}), Record(200, {0xEE})}),
                               Filled(0xAA), &result);
  ASSERT_EQ(result, DSC_OK);
  // The 45 characters are cut to 40 and leave no room for a terminator, so the name is compared as
  // bytes and must not be read as a C string.
  EXPECT_EQ(BytesOf(rep, 0, 40), Bytes(40, 'n'));
  EXPECT_EQ(BytesOf(rep, 40, 4), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(BytesOf(rep, 44, 2), (Bytes{5, 6}));  // a length of 4: 2 bytes copied, 4 passed over
  EXPECT_EQ(BytesOf(rep, 46, 6), (Bytes{9, 10, 11, 12, 13, 14}));
  EXPECT_EQ(BytesOf(rep, 52, 4), (Bytes{15, 16, 17, 18}));
  EXPECT_EQ(BytesOf(rep, 56, 4), (Bytes{19, 20, 21, 22}));
  EXPECT_EQ(BytesOf(rep, 60, 2), (Bytes{23, 24}));
  EXPECT_EQ(BytesOf(rep, 62, 2), (Bytes{0xAA, 0xAA}));  // never written
}

TEST_F(Listener, ShortAndTruncatedReports) {
  struct Case {
    const char* name;
    Bytes datagram;
    int result;
    Bytes first_bytes;  // of the record afterwards, which starts filled with 0xAA
  } cases[] = {
      {"magic alone", Report({}), DSC_OK, Bytes(8, 0xAA)},
      {"no magic", Bytes{'V', 'R', 'A', 'Y', 1, 1, 'x'}, DSC_ERR_DEVICE, Bytes(8, 0xAA)},
      {"three bytes", Bytes{'V', 'R', 'A'}, DSC_ERR_DEVICE, Bytes(8, 0xAA)},
      {"type without length", Bytes{'V', 'R', 'A', 'X', 1}, DSC_OK, Bytes(8, 0xAA)},
      {"value cut short", Report({Bytes{1, 5, 'a', 'b'}}), DSC_OK, Bytes(8, 0xAA)},
      {"fixed width past the end", Report({Record(1, {'o', 'k'}), Bytes{9, 1, 7}}), DSC_OK,
       Bytes{'o', 'k', 0, 0, 0, 0, 0, 0}},
  };
  // Once the magic matches, the result is DSC_OK even if a record is broken; the broken record
  // just stores nothing. In the last case type 9 needs 4 bytes and only one is left, so its field
  // keeps 0xAA while the name before it stays.
  for (const Case& c : cases) {
    int result = 0;
    IPLocationReport rep = Parse(c.datagram, Filled(0xAA), &result);
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(BytesOf(rep, 0, 8), c.first_bytes) << c.name;
    EXPECT_EQ(BytesOf(rep, 40, 24), Bytes(24, 0xAA)) << c.name;
  }
}

TEST_F(Listener, ShorterNameLeavesNothingOfTheLongerOne) {
  int result = 0;
  IPLocationReport rep = Parse(Report({Record(1, Bytes(30, 'L'))}), Filled(0), &result);
  ASSERT_EQ(result, DSC_OK);
  // The second report is parsed into the record that the first one filled. Copying just the two
  // new characters would leave "sh" followed by 28 old 'L's, so the rest of the field has to be
  // cleared.
  rep = Parse(Report({Record(1, {'s', 'h'})}), rep, &result);
  ASSERT_EQ(result, DSC_OK);
  EXPECT_STREQ(rep.name, "sh");
  EXPECT_EQ(BytesOf(rep, 0, 40), Concat(Bytes{'s', 'h'}, Bytes(38, 0)));
}

TEST_F(Listener, OverLongDatagramIsParsedFromItsFirst128Bytes) {
  // Type 7 passes over bytes 4..119, the address record holds 120..125 and the MAC record starts at
  // 126, so its value lies past byte 128.
  Bytes datagram = Report({Record(7, Bytes(114, 0xEE)), Record(4, {1, 2, 3, 4}), Record(3, {1, 2, 3, 4, 5, 6})});
  // The three records end at byte 134, and the filler takes the datagram to 300. The type and
  // length of the MAC record, at 126 and 127, still fall inside the parsed part, but its value
  // does not.
  datagram.resize(300, 0xEE);
  int result = 0;
  IPLocationReport rep = Parse(datagram, Filled(0xAA), &result);
  ASSERT_EQ(result, DSC_OK);
  EXPECT_EQ(BytesOf(rep, 52, 4), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(BytesOf(rep, 46, 6), Bytes(6, 0xAA));
}

TEST_F(Listener, EachPollTakesOneReport) {
  IPLocationReport rep{};
  // An empty queue gives the same code as a report without the magic, so the result alone does not
  // tell the two apart.
  EXPECT_EQ(dsc_IPLocationPoll(sock_, &rep), DSC_ERR_DEVICE);  // nothing waiting
  Send(Report({Record(1, {'a'})}));
  Send(Report({Record(1, {'b'})}));
  ASSERT_EQ(dsc_IPLocationPoll(sock_, &rep), DSC_OK);
  EXPECT_STREQ(rep.name, "a");
  ASSERT_EQ(dsc_IPLocationPoll(sock_, &rep), DSC_OK);
  EXPECT_STREQ(rep.name, "b");
  EXPECT_EQ(dsc_IPLocationPoll(sock_, &rep), DSC_ERR_DEVICE);
}

TEST(ListenerStart, Failures) {
  int sock = -1;
  EXPECT_EQ(dsc_IPLocationStart(nullptr, 0, kPort), DSC_ERR_ARGUMENT);
  EXPECT_EQ(dsc_IPLocationStart(&sock, testnet::Ipv4(192, 0, 2, 1), kPort), DSC_ERR_SOCKET);  // not ours
  // The next port up keeps this test apart from the one the fixture binds.
  ASSERT_EQ(dsc_IPLocationStart(&sock, kLoopback, kPort + 1), DSC_OK);
  int second = -1;
  EXPECT_EQ(dsc_IPLocationStart(&second, kLoopback, kPort + 1), DSC_ERR_SOCKET);  // in use
  // A failed start leaves the caller's variable as it was.
  EXPECT_EQ(second, -1);
  IPLocationReport rep;
  EXPECT_EQ(dsc_IPLocationPoll(-1, &rep), DSC_ERR_ARGUMENT);
  EXPECT_EQ(dsc_IPLocationPoll(sock, nullptr), DSC_ERR_ARGUMENT);
  EXPECT_EQ(dsc_IPLocationEnd(sock), DSC_OK);
  // The number is no longer an open descriptor, which is a socket error, whereas -1 is refused as
  // an argument. This holds because nothing opened in between takes the number over.
  EXPECT_EQ(dsc_IPLocationPoll(sock, &rep), DSC_ERR_SOCKET);  // closed
}

// A simulated module reports itself to the host and port of its IP-location setting.
using ModuleReport = SessionTest;

TEST_F(ModuleReport, ReachesTheListener) {
  int m = AddModule(1);
  sim_->UpdateModule(m, [](modsim::Module& mod) {
    mod.config.settings.name = "Reporter";
    mod.config.settings.interfaces[0].location_host = testnet::Dotted(testnet::kPcAddress);
    mod.config.settings.interfaces[0].location_port = 7100;
  });
  int sock = -1;
  // The listener has to be bound before the module sends: UDP does not keep a datagram for a port
  // that nobody has open.
  ASSERT_EQ(dsc_IPLocationStart(&sock, testnet::kPcAddress, 7100), DSC_OK);
  ASSERT_TRUE(sim_->SendIPLocationReport(m, 0));
  pollfd p{sock, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  IPLocationReport rep{};
  ASSERT_EQ(dsc_IPLocationPoll(sock, &rep), DSC_OK);
  const modsim::ModuleConfig config = sim_->GetModule(m).config;
  EXPECT_STREQ(rep.name, "Reporter");
  EXPECT_EQ(0, std::memcmp(rep.mac, config.mac.data(), 6));
  // Both sides are compared as they lie in memory, so the address must keep its byte order all the
  // way with no conversion.
  EXPECT_EQ(0, std::memcmp(rep.value4, &config.address, 4));
  dsc_IPLocationEnd(sock);
  EXPECT_FALSE(sim_->SendIPLocationReport(m, 5));  // no such interface
}

}  // namespace
