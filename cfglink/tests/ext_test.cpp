// The extended command family: exact request bytes over UDP and over the session (peers on
// loopback), reply selection and status mapping, the certificate records, and every export end
// to end against simulated modules.
#include <atomic>
#include <chrono>
#include <thread>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "codes.h"
#include "ext.h"
#include "query_fake.h"  // Wire
#include "session_fixture.h"
#include "slots.h"
#include "tcp_peer.h"
#include "transfer_file.h"

using namespace cfglink;

namespace {

// A handle on a module at 127.0.0.1 (found by unicast, so no reachability steps).
class Loopback : public ::testing::Test {
 protected:
  void SetUp() override {
    DSINFO rec{};
    rec.ap_id = 0x11223344;
    rec.model_id = 0x8005;
    rec.flags = DSINFO_FLAG_UNICAST;
    rec.reply_address = rec.device_ip = kLoopback;
    rec.local_address = kLoopback;
    const uint8_t mac[6] = {2, 4, 6, 8, 10, 12};
    std::memcpy(rec.mac, mac, 6);
    ASSERT_EQ(dsc_Attach(&rec, &h_), DSC_OK);
    // Set for each test because a slot keeps the settings of its previous holder. The short
    // time-out keeps the failing calls quick: three waits of 100 ms.
    dsc_LibSetTimeout(h_, 100, 2);
  }
  void TearDown() override {
    // A test may have closed its session already, which it marks with -1. The same mark is set
    // here before the detach, since detaching closes a socket still held in the slot and would
    // close this one twice.
    AttachSlot* slot = AttachedSlot(h_);
    if (slot && slot->session_socket >= 0) {
      CloseSession(slot->session_socket);
      slot->session_socket = -1;
    }
    dsc_Detach(h_);
  }
  // Gives the handle a session to the peer, as a login would.
  void OpenSession() {
    // Only connects and sends no login, so the first bytes a peer reads are those of the call
    // under test.
    int sock = -1;
    ASSERT_EQ(ConnectSession(kLoopback, &sock, AttachedSlot(h_)->settings), kSuccess);
    AttachedSlot(h_)->session_socket = sock;
  }
  // The query header of a request for command 87 of the given total length, with the handle's key.
  static Bytes UdpHead(uint16_t length) {
    // These 20 bytes repeat the id, model and MAC of the record in SetUp, so a change there must
    // be made here too. The length covers the whole datagram: 28 is this head plus 4 bytes and the
    // 4-byte sub-code.
    return Wire{}.U8(87).U8(0).U16BE(length).U32(0).U32(0x11223344).U16(0x8005).Put({2, 4, 6, 8, 10, 12});
  }

  DeviceHandle h_ = -1;
};

// A UDP reply of command 0xD7 with the answer from offset 28.
Bytes UdpReply(const Bytes& request, const Bytes& answer) {
  // Echoes the request's head and its sub-code at offsets 24 to 27, so the request must have at
  // least 28 bytes. 0xD7 is 87 (0x57) with the top bit set.
  Bytes r(request.begin(), request.begin() + 28);
  r[0] = 0xD7;
  r.insert(r.end(), answer.begin(), answer.end());
  // The echoed length is the request's, so it is rewritten once the answer is in place: a 2-byte
  // answer gives 30.
  kit::PutU16BE(r.data() + 2, uint16_t(r.size()));
  return r;
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One answer serves all three queries, and each getter must pick its own field from it. Offsets in
// the answer are 28 less than in the datagram: the port at answer[4] is at 32, the profile's word
// at answer[34] is at 62.
TEST_F(Loopback, UdpQueriesSendTheSubCodeLowHalfFirst) {
  std::vector<Bytes> seen;
  UdpPeer peer([&](const Bytes& req) {
    seen.push_back(req);
    Bytes answer(252, 0);
    answer[0] = 0x2A;          // byte answers
    answer[4] = 0x0F, answer[5] = 0xA1;  // the RFC 2217 port, big-endian at 32
    answer[34] = 0x12, answer[35] = 0x34;  // the profile's word, big-endian
    return std::vector<Bytes>{UdpReply(req, answer)};
  });
  int value = 0;
  uint16_t port = 0;
  WlanProfile profile{};
  ASSERT_EQ(dsc_GetWLANStrengthLEDFunction(h_, &value), DSC_OK);
  EXPECT_EQ(value, 0x2A);
  ASSERT_EQ(dsc_GetRFC2217Config(h_, 3, &port), DSC_OK);
  EXPECT_EQ(port, 4001);
  // The first index is sent as a single byte, so 0x105 arrives as 5 in the request checked below.
  ASSERT_EQ(dsc_GetWlanProfile(h_, 0x105, 6, &profile), DSC_OK);
  EXPECT_EQ(profile.passed_through[0], 0x2A);
  EXPECT_EQ(profile.value, 0x1234);
  // One request per call, so no call had to repeat its query. Stops the test here if not, as the
  // lines below index into the list.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], Concat(UdpHead(28), {1, 0, 0, 0, 0x00, 0x01, 0xFF, 0x00}));
  EXPECT_EQ(seen[1], Concat(UdpHead(32), {1, 0, 0, 0, 0x01, 0x01, 0x01, 0x14, 3, 0, 0, 0}));
  EXPECT_EQ(seen[2], Concat(UdpHead(32), {1, 0, 0, 0, 0x00, 0x02, 0x02, 0x01, 5, 6, 0, 0}));
}

TEST_F(Loopback, UdpQueryChecksAndShortReplies) {
  // Two answer bytes make a datagram of 30 bytes, which ends before the port at offsets 32 and 33.
  UdpPeer peer([&](const Bytes& req) { return std::vector<Bytes>{UdpReply(req, {1, 2})}; });
  uint16_t port = 77;
  // Ports run from 1 to 16, so 0 and 17 are the nearest values outside. The request count below
  // proves that the refusals come before anything is sent.
  EXPECT_EQ(dsc_GetRFC2217Config(h_, 0, &port), DSC_ERR_ARGUMENT);
  EXPECT_EQ(dsc_GetRFC2217Config(h_, 17, &port), DSC_ERR_ARGUMENT);
  EXPECT_EQ(dsc_GetNetSelect(h_, nullptr), DSC_ERR_ARGUMENT);
  EXPECT_EQ(dsc_GetNetSelect(DSC_MAX_HANDLES, nullptr), DSC_ERR_ARGUMENT);
  EXPECT_EQ(peer.requests(), 0);
  // A reply too short for its answer field fits nothing; the output stays as it was.
  EXPECT_EQ(dsc_GetRFC2217Config(h_, 1, &port), DSC_ERR_DEVICE);
  EXPECT_EQ(port, 77);
  int strength = 5;
  EXPECT_EQ(dsc_GetWlanStrength(h_, &strength), DSC_ERR_DEVICE);
  EXPECT_EQ(strength, 5);
}

// The session reply of the extended command: 87, status, length 8, 4 bytes, the sub-code.
Bytes ExtReply(uint32_t sub_code, uint8_t status) {
  // The length 8 leaves out the 4 bytes of command, status and length, so the reply has 12 bytes
  // in all.
  Bytes r{87, status, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0};
  PutSubCode(r.data() + 8, sub_code);
  return r;
}

TEST_F(Loopback, SessionRequestAndReplyOfAnotherSubCodeSkipped) {
  Bytes request;
  // The call must pass over the first two replies and take its result from the third. That one is
  // cut after 3 bytes, inside its 4-byte head, so the reader has to join segments before it can
  // know the length.
  TcpPeer peer([&](int c) {
    ReadRequest(c, &request);
    SendPieces(c, ExtReply(kExtNetSelect, 5), {});         // another sub-code: skipped
    SendPieces(c, SessionReply(16, 1, {1, 2, 3}), {});      // another command: skipped
    SendPieces(c, ExtReply(kExtRfc2217, 1), {3});           // in two segments
  });
  OpenSession();
  const uint16_t port = 4001;
  EXPECT_EQ(dsc_SetRFC2217Config(h_, 1, &port), DSC_OK);
  // 20 bytes with a length of 16. The port number 1 takes 4 bytes, then 4001 follows big-endian as
  // 0x0F 0xA1 with two zero bytes after it.
  EXPECT_EQ(request, (Bytes{87, 1, 0, 16, 1, 0, 0, 0, 0x01, 0x01, 0x01, 0x14, 1, 0, 0, 0, 0x0F, 0xA1, 0, 0}));
}

// The last case has the success status 1 but a length of 9 instead of 8, and must still fail: a
// good status counts only in a reply of the right size.
TEST_F(Loopback, SessionStatusesMap) {
  struct Case {
    Bytes reply;
    int result;
  } cases[] = {{ExtReply(kExtNetSelect, 1), DSC_OK},
               {ExtReply(kExtNetSelect, 0), DSC_ERR_DEVICE},
               {ExtReply(kExtNetSelect, 0xFB), DSC_ERR_ARGUMENT},
               {ExtReply(kExtNetSelect, 0xFC), DSC_ERR_FIRMWARE},
               {ExtReply(kExtNetSelect, 0xFD), DSC_ERR_TIMEOUT},
               {ExtReply(kExtNetSelect, 0xFE), DSC_ERR_STATUS254},
               {ExtReply(kExtNetSelect, 0xFF), DSC_ERR_FIRMWARE},
               {Bytes{87, 1, 0, 9, 0, 0, 0, 0, 0x00, 0x02, 0x01, 0x00, 0}, DSC_ERR_DEVICE}};  // length 9
  for (const Case& c : cases) {
    TcpPeer peer([&](int s) {
      ReadRequest(s);
      SendPieces(s, c.reply, {});
    });
    OpenSession();
    EXPECT_EQ(dsc_SetNetSelect(h_, 2), c.result) << int(c.reply[1]);
    // Each case has its own peer, so the session ends here with it. The -1 keeps TearDown from
    // closing the same descriptor again after the last case.
    CloseSession(AttachedSlot(h_)->session_socket);
    AttachedSlot(h_)->session_socket = -1;
  }
}

TEST_F(Loopback, SilentModuleCountsIdleWaitsWithItsCode) {
  // Static because the callback is a plain function pointer, so its lambda cannot capture a local.
  // The reset on the next line keeps a repeated run from starting at the old count.
  static std::atomic<int> calls;
  calls = 0;
  SilentPeer peer;
  OpenSession();
  dsc_LibSetProc(h_, [](int code, int, int, int) {
    // The code is command 87 (0x57) with the top bit set, which is negative as an int, hence the
    // cast.
    if (code == int(0x80000057u)) ++calls;
    return 1;
  }, 0);
  EXPECT_EQ(dsc_SetWlanNetworkType(h_, 1), DSC_ERR_TIMEOUT);
  EXPECT_EQ(calls, 3);  // retries 2: three idle waits
  // The slot keeps its callback after a detach, so it is removed here or the next test on this
  // slot would inherit it.
  dsc_LibSetProc(h_, nullptr, 0);
}

// What follows the 16-byte header of a file upload.
TEST_F(Loopback, CertificateRecords) {
  // Twelve zero bytes end each upload; sent alone, they are the removal.
  const Bytes end_record(12, 0);
  // A file's record is 1, 0, 0, 0, a big-endian length, the data and zero padding. Data that
  // already fills a multiple of 4 is still padded: 10 bytes get 2 zeros, 8 bytes get 4 and an
  // empty file gets 4. An empty file therefore differs from a removal.
  struct Case {
    const char* name;
    Bytes file;  // empty name: no file (a removal)
    bool removal;
    Bytes records;
  } cases[] = {
      {"removal", {}, true, end_record},
      {"empty file", {}, false, Concat({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, end_record)},
      {"10 bytes", Pattern(10), false,
       Concat(Concat(Concat({1, 0, 0, 0, 0, 0, 0, 10}, Pattern(10)), {0, 0}), end_record)},
      {"8 bytes", Pattern(8), false,
       Concat(Concat(Concat({1, 0, 0, 0, 0, 0, 0, 8}, Pattern(8)), {0, 0, 0, 0}), end_record)},
  };
  for (const Case& c : cases) {
    Bytes header, records;
    TcpPeer peer([&](int s) {
      header = ReadExact(s, 16);
      // Reads just the bytes the case expects before it answers, so the upload is complete when
      // the reply goes out.
      records = ReadExact(s, c.records.size());
      SendPieces(s, ExtReply(kExtFileUpload, 1), {});
    });
    OpenSession();
    TempFile file(c.file);
    EXPECT_EQ(c.removal ? dsc_DeleteWPAUserCertificate(h_) : dsc_UploadWPAUserCertificate(h_, file.path()),
              DSC_OK) << c.name;
    // The length 12 covers the rest of this header only, not the records after it. The 2 near the
    // end selects the user certificate.
    EXPECT_EQ(header, (Bytes{87, 1, 0, 12, 1, 0, 0, 0, 0x00, 0x01, 0x80, 0x01, 2, 0, 0, 0})) << c.name;
    EXPECT_EQ(records, c.records) << c.name;
    // With the end record, both non-empty files come to 32 bytes: 8 + 10 + 2 + 12 and 8 + 8 + 4 +
    // 12.
    EXPECT_EQ(records.size(), c.removal ? 12u : c.file.empty() ? 24u : 32u) << c.name;
    CloseSession(AttachedSlot(h_)->session_socket);
    AttachedSlot(h_)->session_socket = -1;
  }
}

TEST_F(Loopback, SessionChecksSendNothing) {
  const uint16_t port = 1;
  AsyncIoctlConfig cfg{};
  // No session is open yet, so these calls must fail for that reason although their other
  // arguments are good.
  EXPECT_EQ(dsc_SetNetSelect(h_, 1), DSC_ERR_NO_SESSION);
  EXPECT_EQ(dsc_DeleteWPAServerCertificate(h_), DSC_ERR_NO_SESSION);
  EXPECT_EQ(DownloadDeviceFile(h_, "/tmp/x"), DSC_ERR_NO_SESSION);
  // The peer reads until the session ends: 0 then means the library sent it nothing.
  std::atomic<ssize_t> received{-2};
  TcpPeer peer([&](int c) {
    char b;
    received = ::recv(c, &b, 1, 0);
  });
  OpenSession();
  EXPECT_EQ(dsc_SetRFC2217Config(h_, 0, &port), DSC_ERR_ARGUMENT);
  EXPECT_EQ(dsc_SetRFC2217Config(h_, 17, &port), DSC_ERR_ARGUMENT);
  EXPECT_EQ(dsc_SetRFC2217Config(h_, 1, nullptr), DSC_ERR_ARGUMENT);
  EXPECT_EQ(dsc_SetAsyncIoctl(h_, 17, &cfg), DSC_ERR_ARGUMENT);
  EXPECT_EQ(dsc_SetWlanProfile(h_, 0, 0, nullptr), DSC_ERR_ARGUMENT);
  EXPECT_EQ(dsc_UploadWPAServerCertificate(h_, nullptr), DSC_ERR_ARGUMENT);
  // The path is well formed but cannot be opened, and this too must show before the first byte is
  // sent; otherwise the module would wait for records that never come.
  EXPECT_EQ(dsc_UploadWPAServerCertificate(h_, "/nonexistent/cfglink.pem"), DSC_ERR_FILE);
  EXPECT_EQ(DownloadDeviceFile(h_, nullptr), DSC_ERR_FILE);
  CloseSession(AttachedSlot(h_)->session_socket);
  AttachedSlot(h_)->session_socket = -1;
  // The peer's recv returns only once the session is closed, so the wait comes after that. It
  // lasts at most 5 s (500 x 10 ms), and -2 means no result yet, as recv returns -1, 0 or 1 here.
  for (int i = 0; i < 500 && received == -2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(received, 0);
}

// ---- Against simulated modules ----

using Extended = SessionTest;

TEST_F(Extended, SettingsReachTheModuleAndQueriesReadThemBack) {
  int m = AddModule(1);
  DeviceHandle h = LoggedIn(m);
  WlanProfile profile;
  // Each byte gets its own value so that a moved or lost one shows. The word is then set to
  // 0xBEEF, whose two bytes differ, to reveal a wrong byte order.
  for (size_t i = 0; i < sizeof profile; ++i) reinterpret_cast<uint8_t*>(&profile)[i] = uint8_t(i + 1);
  profile.value = 0xBEEF;
  WPAParameter wpa;
  std::memset(&wpa, 0x5C, sizeof wpa);
  const uint16_t tcp_port = 4001;
  AsyncIoctlConfig ioctl_cfg{0x01020304, 0x0A0B0C0D};
  ASSERT_EQ(dsc_SetWlanProfile(h, 2, 3, &profile), DSC_OK);
  ASSERT_EQ(dsc_SetWPAParameter(h, 2, 3, &wpa), DSC_OK);
  ASSERT_EQ(dsc_SetNetSelect(h, 7), DSC_OK);
  ASSERT_EQ(dsc_SetWlanNetworkType(h, 2), DSC_OK);
  ASSERT_EQ(dsc_SetWLANStrengthLEDFunction(h, 9), DSC_OK);
  ASSERT_EQ(dsc_SetRFC2217Config(h, 5, &tcp_port), DSC_OK);
  ASSERT_EQ(dsc_SetAsyncIoctl(h, 5, &ioctl_cfg), DSC_OK);
  // Must come right after dsc_SetAsyncIoctl, as it looks at the last request only. The two fields
  // travel in different orders: 0x01020304 goes high byte first, 0x0A0B0C0D low byte first.
  EXPECT_EQ(LastRequest(m), (Bytes{87, 1, 0, 20, 1, 0, 0, 0, 0x01, 0x01, 0x02, 0x00, 5, 0, 0, 0,
                                   1, 2, 3, 4, 0x0D, 0x0C, 0x0B, 0x0A}));
  // Strength and speed are not set through the library here, so the values go straight into the
  // simulated module. The 4 bytes are read low byte first: 44 33 22 11 gives 0x11223344.
  sim_->UpdateModule(m, [](modsim::Module& mod) {
    mod.config.settings.ext_values[{kExtWlanStrength, 0, 0}] = {0x44, 0x33, 0x22, 0x11};
    mod.config.settings.ext_values[{kExtWlanSpeed, 0, 0}] = {54, 0, 0, 0};
  });

  WlanProfile profile_back{};
  WPAParameter wpa_back{};
  int net = 0, type = 0, led = 0, strength = 0, speed = 0;
  uint16_t port_back = 0;
  ASSERT_EQ(dsc_GetWlanProfile(h, 2, 3, &profile_back), DSC_OK);
  EXPECT_EQ(std::memcmp(&profile_back, &profile, sizeof profile), 0);  // the round trip keeps it
  ASSERT_EQ(dsc_GetWPAParameter(h, 2, 3, &wpa_back), DSC_OK);
  EXPECT_EQ(std::memcmp(&wpa_back, &wpa, sizeof wpa), 0);
  ASSERT_EQ(dsc_GetNetSelect(h, &net), DSC_OK);
  ASSERT_EQ(dsc_GetWlanNetworkType(h, &type), DSC_OK);
  ASSERT_EQ(dsc_GetWLANStrengthLEDFunction(h, &led), DSC_OK);
  ASSERT_EQ(dsc_GetRFC2217Config(h, 5, &port_back), DSC_OK);
  ASSERT_EQ(dsc_GetWlanStrength(h, &strength), DSC_OK);
  ASSERT_EQ(dsc_GetWlanSpeed(h, &speed), DSC_OK);
  EXPECT_EQ(net, 7);
  EXPECT_EQ(type, 2);
  EXPECT_EQ(led, 9);
  EXPECT_EQ(port_back, 4001);
  EXPECT_EQ(strength, 0x11223344);
  EXPECT_EQ(speed, 54);
  // The profile's word travelled big-endian.
  const auto stored = SettingsOf(m).ext_values.at({kExtWlanProfile, 2, 3});
  // The round trip alone would also pass if both directions used the wrong order, so the stored
  // byte is checked as well. It sits at answer offset 34, as in the UDP test.
  EXPECT_EQ(stored[34], 0xBE);
}

TEST_F(Extended, CertificatesAndKeysAreUploadedAndRemoved) {
  int m = AddModule(1);
  DeviceHandle h = LoggedIn(m);
  // The sizes cover a long file, one that is no multiple of 4, and an empty one, which must still
  // be stored.
  TempFile server(Pattern(1000, 1)), user(Pattern(37, 2)), key(Pattern(0));
  ASSERT_EQ(dsc_UploadWPAServerCertificate(h, server.path()), DSC_OK);
  ASSERT_EQ(dsc_UploadWPAUserCertificate(h, user.path()), DSC_OK);
  ASSERT_EQ(dsc_UploadWPAUserPrivateKey(h, key.path()), DSC_OK);
  // A copy of the module's files, so it is fetched again after the removal. Keys 1, 2 and 3 are
  // the server certificate, the user certificate and the private key.
  auto files = SettingsOf(m).ext_files;
  EXPECT_EQ(files[1], Pattern(1000, 1));
  EXPECT_EQ(files[2], Pattern(37, 2));
  // Checked before files[3] is used, because indexing a map adds a missing entry and would hide a
  // lost upload.
  EXPECT_TRUE(files.count(3));
  EXPECT_TRUE(files[3].empty());
  ASSERT_EQ(dsc_DeleteWPAUserCertificate(h), DSC_OK);
  files = SettingsOf(m).ext_files;
  EXPECT_FALSE(files.count(2));
  EXPECT_TRUE(files.count(1));
  // The session is in step afterwards.
  EXPECT_EQ(dsc_SetName(h, "after"), DSC_OK);
}

TEST_F(Extended, TypedFilesGoBothWays) {
  int m = AddModule(1);
  DeviceHandle h = LoggedIn(m);
  // 1001 is no multiple of 4, so the transfer needs padding, which must not end up in the stored
  // or the downloaded file.
  TempFile source(Pattern(1001, 3));
  ASSERT_EQ(UploadTypedFile(h, source.path(), 0), DSC_OK);
  EXPECT_EQ(SettingsOf(m).ext_files[0], Pattern(1001, 3));
  // The last argument is not the module's own file number: 0 is stored under 0, but 1 under 4, as
  // 1 to 3 belong to the certificates and the key.
  ASSERT_EQ(UploadTypedFile(h, source.path(), 1), DSC_OK);
  EXPECT_EQ(SettingsOf(m).ext_files[4], Pattern(1001, 3));

  // Starts with other content to show that the download replaces the file and does not append to
  // it.
  TempFile target({9, 9, 9});
  ASSERT_EQ(DownloadDeviceFile(h, target.path()), DSC_OK);
  std::ifstream in(target.path(), std::ios::binary);
  Bytes got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, Pattern(1001, 3));
  // Bytes of the transfer left unread would be taken for the reply to this command, so its success
  // shows that the session is still in step.
  EXPECT_EQ(dsc_SetName(h, "after"), DSC_OK);
}

TEST_F(Extended, RepliesOfAnotherCommandDoNotHoldACallPastItsTime) {
  // A module that answers with command 2 replies every 100 ms for 8 s, and a silent one: each
  // call ends with a time-out about (retries + 1) x time-out after it started (300 ms, 2 retries),
  // as a plain session command does.
  using namespace std::chrono_literals;
  // 2.9 s in all: room for a slow machine, yet well below the 8 s of the flood. A call that began
  // its wait anew with each foreign reply would run past it.
  const auto limit = (2 + 1) * 300ms + 2s;
  const modsim::Behaviour flood{.session_flood = {.command = 2, .interval = 100ms, .length = 8s}};
  const modsim::Behaviour silent{.silent = true};
  TempFile target({});
  struct Call {
    const char* name;
    int (*run)(DeviceHandle h, const char* path);
  } calls[] = {
      {"net select", [](DeviceHandle h, const char*) { return dsc_SetNetSelect(h, 1); }},
      {"device file download", [](DeviceHandle h, const char* path) { return DownloadDeviceFile(h, path); }},
      {"plain session command", [](DeviceHandle h, const char*) { return dsc_SetName(h, "x"); }},
  };
  int m = AddModule(1);
  for (const modsim::Behaviour& b : {flood, silent}) {
    for (const Call& c : calls) {
      const std::string name = std::string(c.name) + (b.silent ? ", silent" : ", flood");
      // The login needs a module that answers normally, so the behaviour is cleared first and the
      // tested one is set only once the session is up.
      sim_->SetBehaviour(m, {});
      DeviceHandle h = LoggedIn(m);  // a session of its own: a flood ends with it
      sim_->SetBehaviour(m, b);
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(c.run(h, target.path()), DSC_ERR_TIMEOUT) << name;
      EXPECT_LT(std::chrono::steady_clock::now() - start, limit) << name;
      dsc_Detach(h);
    }
  }
}

// All three calls share one login, and the later ones still get their own status, so a failing
// reply leaves the session open. Each AnswerStatus replaces the status set before it for command
// 87.
TEST_F(Extended, RefusedAndFailingStatuses) {
  int m = AddModule(1);
  DeviceHandle h = LoggedIn(m);
  AnswerStatus(m, 87, 0xFD);
  EXPECT_EQ(dsc_SetNetSelect(h, 1), DSC_ERR_TIMEOUT);
  AnswerStatus(m, 87, 0xFF);
  EXPECT_EQ(dsc_SetNetSelect(h, 1), DSC_ERR_FIRMWARE);
  AnswerStatus(m, 87, 0);
  EXPECT_EQ(dsc_DeleteWPAUserPrivateKey(h), DSC_ERR_DEVICE);
}

}  // namespace
