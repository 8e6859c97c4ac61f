// Uploads and downloads: the stream routines against a session peer on loopback (exact bytes,
// pieces, progress, final status, time-outs, aborts), the firmware file's layout, and every
// export end to end against simulated modules.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>

#include "codes.h"
#include "session_fixture.h"
#include "slots.h"
#include "tcp_peer.h"
#include "testing/ap_file.h"
#include "transfer.h"
#include "transfer_file.h"

using namespace cfglink;
using Bytes = std::vector<uint8_t>;

namespace {

// Settings shared by the stream routine tests: 100 ms time-out, 2 retries and every progress call
// recorded in g_progress. Only the write time-out varies, since it governs the wait for the final
// status.
LibSettings Fast(int write_timeout = 1000) {
  LibSettings s;
  s.timeout = 100;
  s.retries = 2;
  s.proc = RecordProgress;
  s.write_timeout = write_timeout;
  return s;
}

// Runs the routine on a session connected to the peer.
int OnSession(const LibSettings& s, const std::function<int(int)>& routine) {
  // A failed connect returns its own code and the routine does not run. Otherwise the session is
  // closed whatever the routine returned, which is what lets a peer still blocked in ReadExact see
  // the end of the stream.
  int sock = -1;
  int r = ConnectSession(kLoopback, &sock, s);
  if (r != kSuccess) return r;
  r = routine(sock);
  CloseSession(sock);
  return r;
}

// The 8 bytes that open a stream: command, 1, a payload length of 4, then the data size, high byte
// first. For command 8 and 1000 bytes that is 8, 1, 0, 4, 0, 0, 3, 0xE8.
Bytes StreamHeader(uint8_t command, uint32_t count) {
  Bytes h{command, 1, 0, 4, 0, 0, 0, 0};
  kit::PutU32BE(h.data() + 4, count);
  return h;
}

// ---- Stream routines ----

TEST(Streams, FileGoesOutAcknowledgedInPiecesOf256WithPercentInTens) {
  // g_progress and the abort threshold are globals shared by all tests of the program, so a test
  // that checks progress has to clear them first.
  ResetProgress();
  const Bytes data = Pattern(1000);
  TempFile file(data);
  Bytes header, got;
  TcpPeer peer([&](int c) {
    header = ReadExact(c, 8);
    // A file upload waits for this status before it sends data, so the peer has to answer between
    // reading the header and reading the 1000 bytes.
    SendPieces(c, SessionReply(8, 1, {}), {});
    got = ReadExact(c, 1000);
    // The cut at 2 puts command and status in one segment and the two length bytes in another
    // about 20 ms later, so the routine has to assemble the 4-byte status itself.
    SendPieces(c, SessionReply(8, 1, {}), {2});  // the final status in two segments
  });
  ReadOnlyFile f(file.path());
  EXPECT_EQ(OnSession(Fast(), [&](int s) { return StreamFileToDevice(8, s, f, 0, 1000, Fast()); }),
            kSuccess);
  // The peer thread fills header and got before it sends the final status, and the upload succeeds
  // only after reading that status, so both are complete here.
  EXPECT_EQ(header, StreamHeader(8, 1000));
  EXPECT_EQ(got, data);
  // Pieces of 256, 256, 256 and 232: one call before each, then 100.
  EXPECT_EQ(Percents(20), (std::vector<int>{0, 20, 50, 70, 100}));
  ASSERT_FALSE(g_progress.empty());
  // The code passed to the callback is the command with the top bit set. The phase 40 call with
  // 100 comes last, after the data phase (20) has ended.
  EXPECT_EQ(g_progress.back(), (ProgressCall{int(0x80000008u), 40, 100}));
}

TEST(Streams, BufferGoesOutUnacknowledgedWithExactPercent) {
  ResetProgress();
  const Bytes data = Pattern(1000, 3);
  Bytes got;
  TcpPeer peer([&](int c) {
    // Header and data are read in one go with no status between them: a buffer upload that waited
    // for an acknowledgement would stall here.
    got = ReadExact(c, 8 + 1000);
    SendPieces(c, SessionReply(11, 1, {}), {});
  });
  EXPECT_EQ(OnSession(Fast(), [&](int s) { return StreamBufferToDevice(11, s, data.data(), 1000, Fast()); }),
            kSuccess);
  Bytes expected = StreamHeader(11, 1000);
  expected.insert(expected.end(), data.begin(), data.end());
  EXPECT_EQ(got, expected);
  // The same pieces of 256 as for a file, but cut to whole percent: 256 of 1000 gives 25, 512
  // gives 51 and 768 gives 76.
  EXPECT_EQ(Percents(20), (std::vector<int>{0, 25, 51, 76, 100}));
  for (const ProgressCall& c : g_progress) EXPECT_EQ(c.code, int(0x8000000Bu));
}

TEST(Streams, EmptyFileSendsTheHeaderAndAwaitsTheStatus) {
  TempFile file({});
  Bytes header;
  TcpPeer peer([&](int c) {
    header = ReadExact(c, 8);
    // Two statuses are needed even though no data lies between them: the first acknowledges the
    // header, the second is the final status. Command 6 accepts 0 for both.
    SendPieces(c, SessionReply(6, 0, {}), {});
    SendPieces(c, SessionReply(6, 0, {}), {});
  });
  ReadOnlyFile f(file.path());
  EXPECT_EQ(OnSession(Fast(), [&](int s) { return StreamFileToDevice(6, s, f, 0, 0, Fast()); }), kSuccess);
  EXPECT_EQ(header, StreamHeader(6, 0));
}

TEST(Streams, FinalStatusIsMapped) {
  // The same status byte can mean different things by command: 0 is success for 11, 8 and 5 but a
  // refusal for 30. The status is kept as raw bytes so that a reply with the wrong command or an
  // unexpected length can be sent too.
  struct Case {
    int command;
    Bytes status;
    int result;
  } cases[] = {
      {11, {11, 1, 0, 0}, kSuccess},   {11, {11, 0, 0, 0}, kSuccess},
      {30, {30, 0, 0, 0}, kRefused},   {30, {30, 1, 0, 0}, kSuccess},
      {8, {8, 0, 0, 0}, kSuccess},     {5, {5, 0, 0, 0}, kSuccess},
      {6, {6, 2, 0, 0}, kRefused},     {6, {6, 250, 0, 0}, kRefused},
      {6, {6, 251, 0, 0}, kStatus251}, {6, {6, 252, 0, 0}, kStatus252or255},
      {6, {6, 253, 0, 0}, kTimeout},   {6, {6, 254, 0, 0}, kStatus254},
      {6, {6, 255, 0, 0}, kStatus252or255},
      {6, {7, 1, 0, 0}, kRefused},           // another command
      {6, {6, 1, 0, 2, 9, 9}, kRefused},     // a length other than 0
  };
  for (const Case& c : cases) {
    const Bytes data = Pattern(10);
    // Each case has its own peer, destroyed at the end of the iteration. Its destructor joins the
    // thread and closes the listening socket, which frees the fixed port for the next case.
    TcpPeer peer([&](int s) {
      ReadExact(s, 8 + 10);
      SendPieces(s, c.status, {});
    });
    EXPECT_EQ(OnSession(Fast(), [&](int s) {
                return StreamBufferToDevice(c.command, s, data.data(), 10, Fast());
              }),
              c.result)
        << c.command << " status " << int(c.status[1]);
  }
}

TEST(Streams, AcknowledgementRefusalEndsTheUploadBeforeData) {
  TempFile file(Pattern(600));
  // Starts as true, so the test passes only if the peer got as far as its last read and found no
  // byte there.
  std::atomic<bool> extra{true};
  // Held by pointer so that the peer can be destroyed, and its thread joined, before extra is
  // checked.
  auto peer = std::make_unique<TcpPeer>([&](int c) {
    ReadExact(c, 8);
    SendPieces(c, SessionReply(5, 254, {}), {});
    // ReadExact returns an empty result only when the connection ends without another byte, so one
    // byte of file data would be enough to set extra.
    extra = !ReadExact(c, 1).empty();
  });
  ReadOnlyFile f(file.path());
  EXPECT_EQ(OnSession(Fast(), [&](int s) { return StreamFileToDevice(5, s, f, 0, 600, Fast()); }),
            kStatus254);
  peer.reset();  // it has seen the connection close
  EXPECT_FALSE(extra);
}

// A write time-out of 0 divides by nothing: every write percent is 100, and a status that comes
// within the grace period counts.
TEST(Streams, ZeroWriteTimeoutLeavesOnlyTheGracePeriod) {
  ResetProgress();
  TempFile file(Pattern(300));
  TcpPeer peer([&](int c) {
    ReadExact(c, 8);
    SendPieces(c, SessionReply(8, 1, {}), {});
    ReadExact(c, 300);
    // The status comes 300 ms after the data, although the write time-out is 0 and the ordinary
    // time-out is 100 ms; the routine has to be still waiting then.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    SendPieces(c, SessionReply(8, 1, {}), {});
  });
  ReadOnlyFile f(file.path());
  EXPECT_EQ(OnSession(Fast(0), [&](int s) { return StreamFileToDevice(8, s, f, 0, 300, Fast(0)); }),
            kSuccess);
  for (int p : Percents(40)) EXPECT_EQ(p, 100);
}

TEST(Streams, NoFinalStatusTimesOutAfterTheWriteTimeout) {
  ResetProgress();
  const Bytes data = Pattern(50);
  // The peer takes the header and all 50 bytes, then keeps the connection open. The upload
  // therefore ends by its own clock and not because the socket closed.
  SilentPeer peer(8 + 50);
  EXPECT_EQ(OnSession(Fast(120), [&](int s) { return StreamBufferToDevice(11, s, data.data(), 50, Fast(120)); }),
            kTimeout);
  std::vector<int> write = Percents(40);
  ASSERT_FALSE(write.empty());
  // How many calls are made and at which percent depends on timing, so only their order and upper
  // limit are checked.
  EXPECT_TRUE(std::is_sorted(write.begin(), write.end()));
  EXPECT_LE(write.back(), 100);
}

TEST(Streams, ModuleThatStopsReadingStallsTheDataPhase) {
  // Only the 8 header bytes are read. After that the socket buffers on both sides fill up and the
  // sender can make no more progress.
  SilentPeer peer(8);
  const Bytes data(64 << 20, 0x55);  // more than the socket buffers hold
  LibSettings s = Fast();
  // Without a callback the pieces of this 64 MiB buffer add no records to g_progress; it also
  // shows that a null proc is accepted.
  s.proc = nullptr;
  s.timeout = 30;
  EXPECT_EQ(OnSession(s, [&](int sock) {
              return StreamBufferToDevice(11, sock, data.data(), uint32_t(data.size()), s);
            }),
            kTimeout);
}

TEST(Streams, ProgressProcAbortsTheData) {
  ResetProgress();
  // RecordProgress returns 0 at the first phase 20 call with 50 percent or more. The calls are 0,
  // 25, 51, so the third one stops the stream. The threshold stays in force until ResetProgress
  // sets it back to -1.
  g_abort_at_percent = 50;
  const Bytes data = Pattern(1000);
  std::atomic<size_t> received{0};
  // Asks for the whole stream, but ReadExact returns what it has once the connection closes, so
  // received becomes the number of bytes that really went out.
  auto peer = std::make_unique<TcpPeer>([&](int c) { received = ReadExact(c, 8 + 1000).size(); });
  EXPECT_EQ(OnSession(Fast(), [&](int s) { return StreamBufferToDevice(30, s, data.data(), 1000, Fast()); }),
            kAborted);
  // received stays 0 until the peer's read returns; the wait is limited to 200 rounds of 10 ms,
  // about 2 seconds.
  for (int i = 0; i < 200 && received == 0; ++i)  // until the peer has seen the close
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  peer.reset();
  EXPECT_EQ(Percents(20), (std::vector<int>{0, 25, 51}));
  // The callback runs before its piece is sent, so the piece at 51 percent is held back: 8 header
  // bytes and two pieces of 256 arrived.
  EXPECT_EQ(received, 8u + 512u);  // the pieces before the abort
}

// A file that holds fewer bytes than announced: the stream fails, and nothing unread is sent.
TEST(Streams, ShortFileFailsTheStream) {
  TempFile file(Pattern(300));
  // Starts at a value other than the expected 0, so that the check at the end can pass only on a
  // count the peer really made.
  std::atomic<size_t> data_bytes{99};
  auto peer = std::make_unique<TcpPeer>([&](int c) {
    ReadExact(c, 8);
    SendPieces(c, SessionReply(6, 1, {}), {});
    // The 300 bytes in the file would fill a first piece of 256, yet none may arrive: the shortage
    // has to be noticed before any data is sent, although the header has already been
    // acknowledged.
    data_bytes = ReadExact(c, 1000).size();
  });
  ReadOnlyFile f(file.path());
  EXPECT_EQ(OnSession(Fast(), [&](int s) { return StreamFileToDevice(6, s, f, 0, 1000, Fast()); }),
            kFileError);
  peer.reset();
  EXPECT_EQ(data_bytes, 0u);
  // The internal codes of the file checks have to reach callers of the exports as two distinct
  // errors.
  EXPECT_EQ(MapResult(kFileError), DSC_ERR_FILE);
  EXPECT_EQ(MapResult(kFirmwareInvalid), DSC_ERR_FIRMWARE);
}

// ---- Downloads ----

TEST(Downloads, MoreThanTheBufferIsDrainedAndTheSessionStaysInStep) {
  ResetProgress();
  const Bytes log = Pattern(5000, 9);
  Bytes next;
  TcpPeer peer([&](int c) {
    ReadRequest(c);
    // The reply's own payload is just the 4-byte size, high byte first: 0x1388 is 5000. The log
    // follows as a raw stream that the reply's length field does not count.
    Bytes reply = SessionReply(13, 1, {0, 0, 0x13, 0x88});
    reply.insert(reply.end(), log.begin(), log.end());
    // The cut at 6 falls in the middle of the size field (4 header bytes and 2 of its 4), and
    // those at 500 and 3000 fall inside the log data.
    SendPieces(c, reply, {6, 500, 3000});
    ReadRequest(c, &next);
    SendPieces(c, SessionReply(16, 1, {}), {});
  });
  Bytes buf(100);
  uint32_t total = 0;
  EXPECT_EQ(OnSession(Fast(), [&](int s) {
              int r = ReceiveFromDevice(13, s, buf.data(), 100, &total, Fast());
              if (r != kSuccess) return r;
              // A second command on the same connection. If the 4900 bytes that did not fit were
              // left in the socket, they would be read as the start of its reply.
              const uint8_t request[] = {16, 1, 0, 0};
              uint8_t reply[4];
              return SessionTransact(16, s, request, 4, reply, 4, Fast());
            }),
            kSuccess);
  // The total is the size the module announced, not the 100 bytes that were stored, so a caller
  // can tell that the log was cut short.
  EXPECT_EQ(total, 5000u);
  EXPECT_EQ(buf, Bytes(log.begin(), log.begin() + 100));
  EXPECT_EQ(next, (Bytes{16, 1, 0, 0}));
  std::vector<int> percents = Percents(20);
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.front(), 0);
  // The steps depend on how the data arrives in segments, so beyond the first value only the order
  // is fixed.
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
}

TEST(Downloads, ConnectionClosedMidDataIsASocketFailure) {
  TcpPeer peer([&](int c) {
    ReadRequest(c);
    // Announces 0x100, that is 256 bytes. Only 100 follow before the peer's function returns and
    // its connection is closed.
    SendPieces(c, SessionReply(12, 0, {0, 0, 1, 0}), {});
    SendPieces(c, Pattern(100), {});
  });
  Bytes buf(1000);
  uint32_t total = 0;
  EXPECT_EQ(OnSession(Fast(), [&](int s) { return ReceiveFromDevice(12, s, buf.data(), 1000, &total, Fast()); }),
            kSocketError);
  EXPECT_EQ(total, 256u);  // known before the data failed
}

// ---- Firmware layout ----

TEST(Firmware, LayoutIsCheckedBeforeAnythingIsSent) {
  // With the 96-byte header each full file is 496 bytes long. Sections at 96 + 401 or 397 + 100
  // end at 497, one byte too far. 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits, so a plain 32-bit
  // sum would take that section for one inside the file.
  const Bytes body = Pattern(400);
  struct Case {
    const char* name;
    Bytes file;
    int result;
  } cases[] = {
      {"good", Firmware(3, 96, 300, 1, 396, 100, body), kSuccess},
      {"shorter than its header", Firmware(3, 96, 0, 1, 96, 0, {}), kFirmwareInvalid},
      {"no magic", [&] { Bytes f = Firmware(3, 96, 300, 1, 396, 100, body); f[0] = 'x'; return f; }(),
       kFirmwareInvalid},
      {"section 0 past the end", Firmware(3, 96, 401, 1, 396, 4, body), kFirmwareInvalid},
      {"section 1 past the end", Firmware(3, 96, 300, 1, 397, 100, body), kFirmwareInvalid},
      {"offset that wraps", Firmware(3, 0xFFFFFFF0u, 0x20, 1, 96, 0, body), kFirmwareInvalid},
  };
  // Built with an empty body, this file is exactly the 96-byte header; one byte less makes it too
  // short.
  cases[1].file.pop_back();  // 95 bytes
  for (const Case& c : cases) {
    TempFile file(c.file);
    FirmwareLayout layout;
    EXPECT_EQ(ReadFirmwareLayout(ReadOnlyFile(file.path()), &layout), c.result) << c.name;
  }
  TempFile good(cases[0].file);
  FirmwareLayout layout;
  ASSERT_EQ(ReadFirmwareLayout(ReadOnlyFile(good.path()), &layout), kSuccess);
  // The layout holds stream commands, not the file's type numbers: type 3 becomes command 8 and
  // type 1 becomes command 5.
  EXPECT_EQ(layout.sections[0].command, 8);
  EXPECT_EQ(layout.sections[0].offset, 96u);
  EXPECT_EQ(layout.sections[0].length, 300u);
  EXPECT_EQ(layout.sections[1].command, 5);
  EXPECT_EQ(layout.sections[1].offset, 396u);
  // Type 2 maps to command 6. A type without a command, such as 4, gives 0.
  EXPECT_EQ(SectionCommand(2), 6);
  EXPECT_EQ(SectionCommand(4), 0);
}

TEST(Firmware, SectionsShareTheWriteTimeoutByLength) {
  // A share is the write time-out times the section's length over the sum of both lengths: 60000 *
  // 300000 / 400000 = 45000. That product does not fit in 32 bits, so it needs wider arithmetic.
  // Truncation can lose a millisecond, as in 333 + 666 = 999.
  struct Case {
    uint32_t len0, len1;
    int32_t write_timeout, share0, share1;
  } cases[] = {{300000, 100000, 60000, 45000, 15000},
               {1, 2, 1000, 333, 666},  // truncated
               {0, 500, 1000, 0, 1000},
               {0, 0, 1000, 0, 0}};     // nothing to divide by
  for (const Case& c : cases) {
    FirmwareLayout layout;
    layout.sections[0].length = c.len0;
    layout.sections[1].length = c.len1;
    EXPECT_EQ(SectionWriteTimeout(layout, 0, c.write_timeout), c.share0) << c.len0 << "/" << c.len1;
    EXPECT_EQ(SectionWriteTimeout(layout, 1, c.write_timeout), c.share1) << c.len0 << "/" << c.len1;
  }
}

// ---- Exports against simulated modules ----

class Transfers : public SessionTest {
 protected:
  // Changes only how the module behaves; its settings and recorded requests stay. The change lasts
  // until the next call for the same module.
  void SetBehaviour(int module, const std::function<void(modsim::Behaviour&)>& change) {
    sim_->UpdateModule(module, [&](modsim::Module& m) { change(m.behaviour); });
  }
  // The stream headers (and bank requests) the module received, in order.
  std::vector<Bytes> TransferRequests(int module) const {
    // Requests with command 0 or 1 are left out, so the expected lists need only name the
    // transfers. Reading r[0] relies on each recorded request having at least one byte.
    std::vector<Bytes> out;
    for (const Bytes& r : SessionRequests(module))
      if (r[0] != 0 && r[0] != 1) out.push_back(r);
    return out;
  }
};

TEST_F(Transfers, WholeFilesReachTheModuleWithTheirCommand) {
  struct Case {
    const char* name;
    int (*upload)(DeviceHandle, const char*);
    uint8_t command;
  } cases[] = {{"Upgrade", dsc_Upgrade, 5},
               {"UpgradeKernel", dsc_UpgradeKernel, 5},
               {"UpgradeAP", dsc_UpgradeAP, 8},
               {"UpgradeFile", dsc_UpgradeFile, 6}};
  int m = AddModule(1);
  DeviceHandle h = LoggedIn(m);
  uint8_t seed = 0;
  for (const Case& c : cases) {
    // The seed changes with each case. Upgrade and UpgradeKernel both use command 5, so with equal
    // data the second could pass on what the first one left in the module.
    const Bytes data = Pattern(700, ++seed);
    TempFile file(data);
    ForgetRequests(m);
    EXPECT_EQ(c.upload(h, file.path()), DSC_OK) << c.name;
    EXPECT_EQ(SettingsOf(m).uploads[c.command], data) << c.name;
    // The module records the stream header as a request but not the data behind it, so one upload
    // is one entry.
    EXPECT_EQ(TransferRequests(m), std::vector<Bytes>{StreamHeader(c.command, 700)}) << c.name;
  }
  EXPECT_EQ(dsc_UpgradeAP(h, "/nonexistent/cfglink.ap"), DSC_ERR_FILE);
}

TEST_F(Transfers, FirmwareStreamsItsTwoSectionsInTurnAndKeepsTheWriteTimeout) {
  const Bytes ap = Pattern(1256, 1);
  const Bytes kernel = Pattern(3000, 2);
  Bytes body = ap;
  body.insert(body.end(), kernel.begin(), kernel.end());
  TempFile file(Firmware(3, 96, 1256, 1, 96 + 1256, 3000, body));
  int m = AddModule(1);
  DeviceHandle h = LoggedIn(m);
  // Divided by length, 4000 gives the sections 1180 and 2819. The checks below read the slot
  // itself to see that neither share is left behind as the handle's setting.
  dsc_LibSetUpgTimeout(h, 4000);
  ForgetRequests(m);
  ASSERT_EQ(dsc_UpgradeAPKernel(h, file.path()), DSC_OK);
  EXPECT_EQ(SettingsOf(m).uploads[8], ap);
  EXPECT_EQ(SettingsOf(m).uploads[5], kernel);
  EXPECT_EQ(TransferRequests(m), (std::vector<Bytes>{StreamHeader(8, 1256), StreamHeader(5, 3000)}));
  EXPECT_EQ(AttachedSlot(h)->settings.write_timeout, 4000);

  // A refused first section keeps the second back.
  SetBehaviour(m, [](modsim::Behaviour& b) { b.final_status = 2; });
  ForgetRequests(m);
  EXPECT_EQ(dsc_UpgradeAPKernel(h, file.path()), DSC_ERR_DEVICE);
  EXPECT_EQ(TransferRequests(m), std::vector<Bytes>{StreamHeader(8, 1256)});
  // The setting has to be intact after a failed upload as well, when the second section was not
  // reached.
  EXPECT_EQ(AttachedSlot(h)->settings.write_timeout, 4000);
}

TEST_F(Transfers, FirmwareFilesThatAreNotValidSendNothing) {
  const Bytes body = Pattern(400);
  const Bytes good = Firmware(3, 96, 300, 1, 396, 100, body);
  // Each file fails a different check: type 4 has no command, 60 bytes cannot hold the header, 100
  // zero bytes are long enough but lack the magic, and 396 + 101 ends one byte past the 496 bytes
  // of the file.
  struct Case {
    const char* name;
    Bytes file;
    int result;
  } cases[] = {
      {"unknown type of section 0", Firmware(4, 96, 300, 1, 396, 100, body), DSC_ERR_FIRMWARE},
      {"shorter than its header", Bytes(good.begin(), good.begin() + 60), DSC_ERR_FIRMWARE},
      {"no magic", Bytes(100, 0), DSC_ERR_FIRMWARE},
      {"section past the end", Firmware(3, 96, 300, 1, 396, 101, body), DSC_ERR_FIRMWARE},
  };
  int m = AddModule(1);
  DeviceHandle h = LoggedIn(m);
  dsc_LibSetUpgTimeout(h, 1234);
  for (const Case& c : cases) {
    TempFile file(c.file);
    ForgetRequests(m);
    EXPECT_EQ(dsc_UpgradeAPKernel(h, file.path()), c.result) << c.name;
    // Looks at all session requests and not just the transfers: the whole file has to be judged
    // before the module hears anything.
    EXPECT_TRUE(SessionRequests(m).empty()) << c.name;
  }
  EXPECT_EQ(AttachedSlot(h)->settings.write_timeout, 1234);
}

TEST_F(Transfers, WebKernelChecksTheFileSystemText) {
  Bytes section = Pattern(200);
  const char kText[] = "romfs v2";
  std::memcpy(section.data(), kText, sizeof kText);  // with its zero byte
  // Section 0 is the 200 bytes that begin with the text; section 1 is empty and starts at the end
  // of the file, 96 + 200 = 296.
  TempFile file(Firmware(3, 96, 200, 1, 296, 0, section));
  FsInfo same{}, other{}, unchecked{};
  same.passed_through = other.passed_through = 1;
  std::strcpy(same.header, kText);
  std::strcpy(other.header, "romfs v3");
  std::strcpy(unchecked.header, "anything");  // first byte of the record 0: not checked
  struct Case {
    const char* name;
    const FsInfo* fs;
    int result;
  } cases[] = {{"same text", &same, DSC_OK},
               {"other text", &other, DSC_ERR_FIRMWARE},
               {"no record", nullptr, DSC_OK},
               {"check off", &unchecked, DSC_OK}};
  int m = AddModule(1);
  DeviceHandle h = LoggedIn(m);
  for (const Case& c : cases) {
    ForgetRequests(m);
    EXPECT_EQ(dsc_Upgrade_WebKernel(h, file.path(), c.fs), c.result) << c.name;
    // An accepted file gives two stream headers, since the empty section still sends one with a
    // count of 0. A text that differs stops the upload before the first header.
    EXPECT_EQ(TransferRequests(m).size(), c.result == DSC_OK ? 2u : 0u) << c.name;
  }
  EXPECT_EQ(SettingsOf(m).uploads[8], section);  // the text went out with the section
}

TEST_F(Transfers, WriteTimeAndFinalStatusOfTheModule) {
  struct Case {
    const char* name;
    std::function<void(modsim::Behaviour&)> behave;
    int write_timeout;
    int (*upload)(DeviceHandle, const void*, int);
    int result;
  } cases[] = {
      {"writes within the time-out", [](modsim::Behaviour& b) { b.write_time = std::chrono::milliseconds(300); },
       2000, dsc_UpgradeAPConfig, DSC_OK},
      {"status 0 is success for 11", [](modsim::Behaviour& b) { b.final_status = 0; }, 1000,
       dsc_UpgradeAPConfig, DSC_OK},
      {"but not for 30", [](modsim::Behaviour& b) { b.final_status = 0; }, 1000,
       dsc_UpgradeAPConfig_NoErase, DSC_ERR_DEVICE},
      {"status 253", [](modsim::Behaviour& b) { b.final_status = 253; }, 1000, dsc_UpgradeAPConfig,
       DSC_ERR_TIMEOUT},
      {"status 255", [](modsim::Behaviour& b) { b.final_status = 255; }, 1000, dsc_UpgradeAPConfig,
       DSC_ERR_FIRMWARE},
      {"no final status", [](modsim::Behaviour& b) { b.no_final_status = true; }, 100,
       dsc_UpgradeAPConfig, DSC_ERR_TIMEOUT},
  };
  const Bytes config = Pattern(3000);
  for (const Case& c : cases) {
    // A new module for each case, numbered after those already there, so that it has its own
    // address and no behaviour carried over from the case before.
    int m = AddModule(sim_->ModuleCount() + 1);
    SetBehaviour(m, c.behave);
    DeviceHandle h = LoggedIn(m);
    dsc_LibSetUpgTimeout(h, c.write_timeout);
    EXPECT_EQ(c.upload(h, config.data(), int(config.size())), c.result) << c.name;
    // The configuration is stored in every case, also where the call reports an error: the status
    // comes after all the data, so a failed result does not mean that the module kept its old
    // configuration.
    EXPECT_EQ(SettingsOf(m).ap_config, config) << c.name;
  }
}

TEST_F(Transfers, APConfigAndLogDownloads) {
  int m = AddModule(1);
  const Bytes log = Pattern(5000, 4);
  sim_->UpdateModule(m, [&](modsim::Module& mod) { mod.config.settings.log = log; });
  DeviceHandle h = LoggedIn(m);
  const Bytes config = Pattern(1500, 8);
  ASSERT_EQ(dsc_UpgradeAPConfig_NoErase(h, config.data(), int(config.size())), DSC_OK);
  // The filler shows where the download stops writing: 1500 bytes are replaced and the byte after
  // them must still be 0xEE.
  Bytes back(2000, 0xEE);
  ASSERT_EQ(dsc_RecvAPConfig(h, back.data(), int(back.size())), DSC_OK);
  EXPECT_EQ(Bytes(back.begin(), back.begin() + 1500), config);
  EXPECT_EQ(back[1500], 0xEE);

  // A log larger than the buffer: the rest is drained and the next command works.
  Bytes buf(100);
  unsigned total = 0;
  ASSERT_EQ(dsc_RecvLog(h, buf.data(), 100, &total), DSC_OK);
  EXPECT_EQ(total, 5000u);
  EXPECT_EQ(buf, Bytes(log.begin(), log.begin() + 100));
  // Succeeds only if the 4900 log bytes that did not fit have been taken off the connection;
  // otherwise they would be read as the reply to this command.
  EXPECT_EQ(dsc_SetName(h, "after the log"), DSC_OK);
  EXPECT_EQ(SettingsOf(m).name, "after the log");
}

TEST_F(Transfers, BanksRoundTrip) {
  int m = AddModule(1);
  DeviceHandle h = LoggedIn(m);
  const Bytes data = Pattern(1000, 6);
  ASSERT_EQ(dsc_UpgradeAPConfigBank(h, 0x103, data.data(), 1000), DSC_OK);  // low byte only
  EXPECT_EQ(SettingsOf(m).banks[3], data);
  // This export takes size, bank, data, while the one above takes bank, data, size. Both numbers
  // are integers, so a swapped pair would still compile.
  ASSERT_EQ(dsc_UpgradeAPConfig_Bank(h, 200, 7, data.data()), DSC_OK);
  EXPECT_EQ(SettingsOf(m).banks[7], Bytes(data.begin(), data.begin() + 200));
  // The request and the data, exactly.
  Bytes upload = SessionRequests(m).back();
  // After the length of 8 come two words in different byte orders: the size 200 with its high byte
  // first, then bank 7 with its low byte first.
  EXPECT_EQ(upload, (Bytes{20, 1, 0, 8, 0, 0, 0, 200, 7, 0, 0, 0}));

  Bytes part(300, 0xEE);
  ASSERT_EQ(dsc_RecvAPConfigBank(h, 3, 100, part.data(), 300), DSC_OK);
  EXPECT_EQ(part, Bytes(data.begin() + 100, data.begin() + 400));
  // Three words follow the length of 12: bank 3 and offset 100 with the low byte first, then the
  // size 300 (0x12C) with the high byte first.
  EXPECT_EQ(SessionRequests(m).back(),
            (Bytes{21, 1, 0, 12, 3, 0, 0, 0, 100, 0, 0, 0, 0, 0, 1, 0x2C}));

  auto bank = std::make_unique<APConfigBank>();
  // Fills the record with non-zero bytes, so that the zero found behind the data below can come
  // only from the call.
  std::memset(bank.get(), 0xEE, sizeof *bank);
  ASSERT_EQ(dsc_RecvAPConfig_Bank(h, 3, 0, 0, bank.get()), DSC_OK);
  EXPECT_EQ(bank->size, 1000u);
  EXPECT_EQ(Bytes(bank->data, bank->data + 1000), data);
  EXPECT_EQ(bank->data[1000], 0);  // the record was cleared first
  EXPECT_EQ(SettingsOf(m).bank_words, (std::array<uint32_t, 3>{3, 0, 0}));
}

TEST_F(Transfers, BankLargerThanTheRecordIsDrained) {
  int m = AddModule(1);
  const Bytes big = Pattern(40000, 2);
  sim_->UpdateModule(m, [&](modsim::Module& mod) { mod.config.settings.banks[1] = big; });
  DeviceHandle h = LoggedIn(m);
  auto bank = std::make_unique<APConfigBank>();
  ASSERT_EQ(dsc_RecvAPConfig_Bank(h, 1, 0, 0, bank.get()), DSC_OK);
  // Unlike the total of a log download, the size is what the record holds, 32768, and not the
  // 40000 bytes in the module. The remaining 7232 have to be drained for the next command to work.
  EXPECT_EQ(bank->size, 32768u);
  EXPECT_EQ(Bytes(bank->data, bank->data + 32768), Bytes(big.begin(), big.begin() + 32768));
  EXPECT_EQ(dsc_SetName(h, "in step"), DSC_OK);
}

TEST_F(Transfers, ChecksComeBeforeAnyTraffic) {
  int m = AddModule(1);
  // Attached but not logged in, so the calls of the first table have a valid handle without a
  // session.
  DeviceHandle h = AttachTo(m);
  char buf[16] = {};
  unsigned total = 0;
  APConfigBank* no_bank = nullptr;
  TempFile file(Pattern(10));
  using Call = std::function<int()>;
  // The last two entries fix the order of the checks: a null path or a bad handle is reported as
  // an argument error even though there is no session either.
  std::vector<std::pair<Call, int>> without_session = {
      {[&] { return dsc_Upgrade(h, file.path()); }, DSC_ERR_NO_SESSION},
      {[&] { return dsc_UpgradeAPKernel(h, file.path()); }, DSC_ERR_NO_SESSION},
      {[&] { return dsc_UpgradeAPConfig(h, buf, 16); }, DSC_ERR_NO_SESSION},
      {[&] { return dsc_RecvLog(h, buf, 16, &total); }, DSC_ERR_NO_SESSION},
      {[&] { return dsc_RecvAPConfigBank(h, 0, 0, buf, 16); }, DSC_ERR_NO_SESSION},
      {[&] { return dsc_UpgradeAPConfigBank(h, 0, buf, 16); }, DSC_ERR_NO_SESSION},
      {[&] { return dsc_Upgrade(h, nullptr); }, DSC_ERR_ARGUMENT},
      {[&] { return dsc_Upgrade(-1, file.path()); }, DSC_ERR_ARGUMENT},
  };
  for (size_t i = 0; i < without_session.size(); ++i)
    EXPECT_EQ(without_session[i].first(), without_session[i].second) << i;
  ASSERT_EQ(dsc_Login(h, "s3cret"), DSC_OK);
  // Drops what the login sent, so that the check for no requests after the table covers only the
  // refused calls.
  ForgetRequests(m);
  // The limit is 32768 bytes per bank: 32000 + 769 is one too many, and 0xFFFFFFFF + 2 would wrap
  // to 1 in 32 bits. buf has only 16 bytes, so the large sizes must be refused before it is
  // touched. For a bad size the two bank uploads differ: one returns DSC_ERR_DEVICE, the other
  // DSC_ERR_ARGUMENT.
  std::vector<std::pair<Call, int>> bad_arguments = {
      {[&] { return dsc_UpgradeAPConfig(h, buf, 0); }, DSC_ERR_ARGUMENT},
      {[&] { return dsc_UpgradeAPConfig_NoErase(h, buf, -1); }, DSC_ERR_ARGUMENT},
      {[&] { return dsc_RecvAPConfig(h, buf, 0); }, DSC_ERR_ARGUMENT},
      {[&] { return dsc_RecvLog(h, buf, -5, &total); }, DSC_ERR_ARGUMENT},
      {[&] { return dsc_RecvLog(h, buf, 16, nullptr); }, DSC_ERR_ARGUMENT},
      {[&] { return dsc_RecvAPConfig_Bank(h, 0, 0, 0, no_bank); }, DSC_ERR_ARGUMENT},
      {[&] { return dsc_RecvAPConfigBank(h, 0, 32000, buf, 769); }, DSC_ERR_ARGUMENT},
      {[&] { return dsc_RecvAPConfigBank(h, 0, 0xFFFFFFFFu, buf, 2); }, DSC_ERR_ARGUMENT},
      {[&] { return dsc_UpgradeAPConfig_Bank(h, 0, 1, buf); }, DSC_ERR_DEVICE},
      {[&] { return dsc_UpgradeAPConfig_Bank(h, 32769, 1, buf); }, DSC_ERR_DEVICE},
      {[&] { return dsc_UpgradeAPConfigBank(h, 1, buf, 32769); }, DSC_ERR_ARGUMENT},
  };
  for (size_t i = 0; i < bad_arguments.size(); ++i)
    EXPECT_EQ(bad_arguments[i].first(), bad_arguments[i].second) << i;
  EXPECT_TRUE(SessionRequests(m).empty());
  // A bank upload of 0 bytes sends its request alone.
  EXPECT_EQ(dsc_UpgradeAPConfigBank(h, 2, buf, 0), DSC_OK);
  EXPECT_EQ(SessionRequests(m).back(), (Bytes{20, 1, 0, 8, 0, 0, 0, 0, 2, 0, 0, 0}));
}

// The module reports the AP it took last, from that file's header, whichever way it came; Clear AP
// leaves none.
TEST_F(Transfers, InstalledApIsReportedFromTheHeaderOfTheAPItTook) {
  modsim::ApFileFields fields;
  fields.name = "a-name-longer-than-the-forty-bytes-of-the-reply.ap";
  // Becomes the upper half of the reported version, 0x03040000.
  fields.version_high = 0x0304;
  // The year is stored low byte first: 0x07E9 is 2025. Month, day, hour and minute follow as one
  // byte each.
  fields.date = {0xE9, 0x07, 2, 28, 23, 59};
  const Bytes ap = modsim::ApFile(fields, Pattern(301));
  TempFile ap_file(ap);
  int m = AddModule(1);
  // The module starts with its AP marked as running, so the status 0 read after the upload shows
  // that taking a new AP stopped it.
  sim_->UpdateModule(m, [](modsim::Module& mod) { mod.config.settings.ap_running = true; });
  DeviceHandle h = LoggedIn(m);
  ASSERT_EQ(dsc_UpgradeAP(h, ap_file.path()), DSC_OK);
  APInfo info{};
  ASSERT_EQ(dsc_GetAPInfo(h, &info), DSC_OK);
  // The reply has 40 bytes for the name, the last one for the terminating zero, so 39 characters
  // of the longer name remain.
  EXPECT_STREQ(info.name, fields.name.substr(0, 39).c_str());
  EXPECT_EQ(info.version, 0x03040000u);
  EXPECT_EQ(info.year, 2025);
  EXPECT_EQ(info.month, 2);
  EXPECT_EQ(info.day, 28);
  EXPECT_EQ(info.hour, 23);
  EXPECT_EQ(info.minute, 59);
  EXPECT_EQ(info.size, 302u);  // padded to even
  int status = -1;
  ASSERT_EQ(dsc_GetAPStatus(h, &status), DSC_OK);
  EXPECT_EQ(status, 0);  // stopped

  // The AP section of a firmware file, as command 8.
  fields.name = "fw.frm";
  fields.exe = true;
  const Bytes section = modsim::ApFile(fields, Pattern(40));
  Bytes body = section;
  const Bytes kernel = Pattern(100, 5);
  body.insert(body.end(), kernel.begin(), kernel.end());
  // The AP section starts right behind the 96-byte header and the kernel right behind the AP, so
  // both offsets follow from the section's size.
  TempFile fw(Firmware(3, 96, uint32_t(section.size()), 1, uint32_t(96 + section.size()), 100, body));
  ASSERT_EQ(dsc_UpgradeAPKernel(h, fw.path()), DSC_OK);
  ASSERT_EQ(dsc_GetAPInfo(h, &info), DSC_OK);
  EXPECT_STREQ(info.name, "fw.frm");
  EXPECT_EQ(info.size, 40u);

  // A refused upload keeps what was installed; so does an image without an AP header.
  SetBehaviour(m, [](modsim::Behaviour& b) { b.final_status = 2; });
  EXPECT_EQ(dsc_UpgradeAP(h, ap_file.path()), DSC_ERR_DEVICE);
  // Back to a success status; otherwise the next upload would be refused and would not show how an
  // image without a header is treated.
  SetBehaviour(m, [](modsim::Behaviour& b) { b.final_status = 1; });
  TempFile not_ap(Pattern(600));
  EXPECT_EQ(dsc_UpgradeAP(h, not_ap.path()), DSC_OK);
  ASSERT_EQ(dsc_GetAPInfo(h, &info), DSC_OK);
  EXPECT_STREQ(info.name, "fw.frm");

  ASSERT_EQ(dsc_ClearUserAP(h), DSC_OK);
  // info still holds the values of the last AP, so the empty fields below can come only from this
  // call.
  ASSERT_EQ(dsc_GetAPInfo(h, &info), DSC_OK);
  const APInfo empty{};
  EXPECT_STREQ(info.name, "");
  EXPECT_EQ(info.version, 0u);
  EXPECT_EQ(info.year, 0);
  EXPECT_EQ(info.size, 0u);
  // Compares the whole name field. The string check above stops at the first zero and would not
  // notice remains of an older name behind it.
  EXPECT_EQ(std::memcmp(info.name, empty.name, sizeof info.name), 0);
}

}  // namespace
