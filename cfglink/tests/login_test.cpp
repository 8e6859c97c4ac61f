// The login session against simulated modules: digest and plain login, logout, the password
// change and the mail account. The simulator checks digests and masks with an MD5 of its own.
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "common/byteorder.h"
#include "session_fixture.h"
#include "slots.h"

namespace {

// Session sockets that this process holds open in the PC's namespace (/proc/self/net/tcp lists
// the main thread's namespace; a closed socket has inode 0 while it winds down). The simulator's
// ends live in the other namespace.
int OpenSessions() {
  std::ifstream tcp("/proc/self/net/tcp");
  std::string line;
  std::getline(tcp, line);  // column heads
  int n = 0;
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    // The table prints ports in hexadecimal, and 0x1324 is 4900. The remote column is the one to
    // test because the library is the connecting side.
    n += remote.ends_with(":1324") && inode != "0";  // port 4900
  }
  return n;
}

// What the slot keeps of the login: nothing once the session is gone.
bool SlotKeepsNoSecret(DeviceHandle h) {
  // A handle without an attached slot gives false, so a true result also shows that the handle is
  // still attached. The comparison runs over 17 bytes, which finds remains behind an early
  // terminator too.
  const cfglink::AttachSlot* slot = cfglink::AttachedSlot(h);
  static const char kZero[17] = {};
  return slot && std::memcmp(slot->password, kZero, sizeof kZero) == 0 && slot->nonce == 0 &&
         !slot->plain_login;
}

// The text must have at most 16 characters, because the copy does not check the size of the field.
modsim::Bytes Padded(const std::string& text) {
  modsim::Bytes out(16, 0);
  std::copy(text.begin(), text.end(), out.begin());
  return out;
}

using Login = SessionTest;

TEST_F(Login, DigestLoginOpensTheSessionThatCommandsUse) {
  int m = AddModule(1, "s3cret");
  DeviceHandle h = AttachTo(m);
  EXPECT_EQ(dsc_SetName(h, "before"), DSC_ERR_NO_SESSION);
  ASSERT_EQ(dsc_Login(h, "s3cret"), DSC_OK);
  auto requests = SessionRequests(m);
  // One request asks for the nonce and one answers it. The count also shows that the refused
  // dsc_SetName added no request to the session.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0], (modsim::Bytes{0, 1, 0, 0}));
  ASSERT_EQ(requests[1].size(), 20u);
  // The last header byte is the length of the body: 16 here, which with the 4 header bytes makes
  // 20.
  EXPECT_EQ(modsim::Bytes(requests[1].begin(), requests[1].begin() + 4), (modsim::Bytes{1, 1, 0, 16}));
  // The digest, not the password: the module compared it with its own MD5 of password and nonce.
  EXPECT_NE(modsim::Bytes(requests[1].begin() + 4, requests[1].end()), Padded("s3cret"));
  EXPECT_EQ(dsc_SetName(h, "after"), DSC_OK);
  EXPECT_EQ(SettingsOf(m).name, "after");
}

TEST_F(Login, PlainLoginOnlyForItsRangeOfApIds) {
  struct Case {
    uint32_t ap_id;
    // The cases take both ends of the range, 0x80004000 and 0x800040FF, and the nearest value
    // outside each end.
    bool plain;
  } cases[] = {{0x80004000, true}, {0x800040FF, true}, {0x80004100, false}, {0x80003FFF, false}};
  int n = 1;
  for (const Case& c : cases) {
    int m = AddModule(n++, "pl41n", c.ap_id);
    DeviceHandle h = AttachTo(m);
    ASSERT_EQ(dsc_Login(h, "pl41n"), DSC_OK) << std::hex << c.ap_id;
    // Request 0 asks for the nonce, so the login answer is at index 1. Its 16 bytes after the
    // header equal the padded password only in the plain form.
    modsim::Bytes answer = SessionRequests(m).at(1);
    EXPECT_EQ(modsim::Bytes(answer.begin() + 4, answer.end()) == Padded("pl41n"), c.plain)
        << std::hex << c.ap_id;
    dsc_Detach(h);
  }
}

TEST_F(Login, WrongPasswordLeavesNoSessionAndNoSecret) {
  int m = AddModule(1, "right");
  DeviceHandle h = AttachTo(m);
  // The count covers the whole process, so a session left open earlier would spoil the checks
  // below. Starting from zero rules that out.
  ASSERT_EQ(OpenSessions(), 0);
  EXPECT_EQ(dsc_Login(h, "wrong"), DSC_ERR_DEVICE);
  EXPECT_EQ(OpenSessions(), 0);
  EXPECT_TRUE(SlotKeepsNoSecret(h));
  EXPECT_EQ(dsc_Logout(h), DSC_ERR_NO_SESSION);

  // A failed second login ends the first session too and forgets its password.
  ASSERT_EQ(dsc_Login(h, "right"), DSC_OK);
  // Shows that the check does see a stored password, which gives the true result after the failed
  // login its meaning.
  EXPECT_FALSE(SlotKeepsNoSecret(h));
  EXPECT_EQ(dsc_Login(h, "wrong"), DSC_ERR_DEVICE);
  EXPECT_TRUE(SlotKeepsNoSecret(h));
  EXPECT_EQ(dsc_SetName(h, "x"), DSC_ERR_NO_SESSION);
  EXPECT_EQ(OpenSessions(), 0);
}

TEST_F(Login, RefusedNonceOrAnswerIsMappedAndClosesTheSocket) {
  int m = AddModule(1);
  DeviceHandle h = AttachTo(m);
  struct Case {
    uint8_t command, status;
    int result;
  } cases[] = {{0, 2, DSC_ERR_DEVICE}, {0, 253, DSC_ERR_TIMEOUT}, {1, 251, DSC_ERR_ARGUMENT},
               {1, 254, DSC_ERR_STATUS254}};
  for (const Case& c : cases) {
    // The assignment replaces the whole set, so one forced status is in effect per round: command
    // 0 fails the nonce request, command 1 the answer. The same handle serves all rounds, as a
    // refused login leaves it attached.
    sim_->UpdateModule(m, [&](modsim::Module& mod) { mod.behaviour.session_status = {{c.command, c.status}}; });
    EXPECT_EQ(dsc_Login(h, "s3cret"), c.result) << int(c.command) << "/" << int(c.status);
    EXPECT_EQ(OpenSessions(), 0);
    EXPECT_TRUE(SlotKeepsNoSecret(h));
  }
}

TEST_F(Login, PasswordArgumentsAreCheckedBeforeAnythingIsSent) {
  const std::string fifteen = "123456789012345";
  int m = AddModule(1, fifteen);
  DeviceHandle h = AttachTo(m);
  EXPECT_EQ(dsc_Login(h, (fifteen + "6").c_str()), DSC_ERR_ARGUMENT);
  EXPECT_EQ(dsc_Login(h, nullptr), DSC_ERR_ARGUMENT);
  EXPECT_EQ(dsc_Login(DSC_MAX_HANDLES, fifteen.c_str()), DSC_ERR_ARGUMENT);
  EXPECT_EQ(dsc_Login(-1, fifteen.c_str()), DSC_ERR_ARGUMENT);
  EXPECT_TRUE(SessionRequests(m).empty());
  // The module accepts the 15 characters, so the refusal of 16 above comes from the length limit.
  EXPECT_EQ(dsc_Login(h, fifteen.c_str()), DSC_OK);
}

TEST_F(Login, SecondLoginClosesTheFirstSession) {
  int m = AddModule(1);
  DeviceHandle h = AttachTo(m);
  ASSERT_EQ(OpenSessions(), 0);
  ASSERT_EQ(dsc_Login(h, "s3cret"), DSC_OK);
  ASSERT_EQ(dsc_Login(h, "s3cret"), DSC_OK);
  // One, not two: the second login must close the old socket, or each repeated login would leak a
  // descriptor.
  EXPECT_EQ(OpenSessions(), 1);
  EXPECT_EQ(dsc_SetName(h, "second"), DSC_OK);
  EXPECT_EQ(dsc_Logout(h), DSC_OK);
  EXPECT_EQ(OpenSessions(), 0);
}

TEST_F(Login, LogoutAndDetachCloseTheSessionAndWipeThePassword) {
  int m = AddModule(1);
  ASSERT_EQ(OpenSessions(), 0);
  DeviceHandle h = LoggedIn(m);
  EXPECT_EQ(dsc_Logout(h), DSC_OK);
  EXPECT_EQ(OpenSessions(), 0);
  EXPECT_TRUE(SlotKeepsNoSecret(h));
  EXPECT_EQ(dsc_Logout(h), DSC_ERR_NO_SESSION);
  EXPECT_EQ(dsc_SetName(h, "x"), DSC_ERR_NO_SESSION);
  EXPECT_EQ(dsc_Logout(DSC_MAX_HANDLES), DSC_ERR_ARGUMENT);

  ASSERT_EQ(dsc_Login(h, "s3cret"), DSC_OK);
  EXPECT_EQ(dsc_Detach(h), DSC_OK);
  EXPECT_EQ(OpenSessions(), 0);
  // The next holder of the slot finds no password in it.
  DeviceHandle again = AttachTo(m);
  // Without the same slot number the next check would look at a slot that never held the password.
  ASSERT_EQ(again, h);
  EXPECT_TRUE(SlotKeepsNoSecret(again));
}

// A digest module never gets a password in the clear because another handle logged in plainly.
TEST_F(Login, PlainFormIsKeptPerHandle) {
  int digest = AddModule(1, "d1gest");
  int plain = AddModule(2, "pl41n", 0x80004001);
  DeviceHandle hd = LoggedIn(digest);
  // The plain login comes second on purpose. If its form were kept for the whole process, the
  // password change on the digest handle below would now go out readable.
  DeviceHandle hp = LoggedIn(plain);

  ASSERT_EQ(dsc_SetPassword(hd, "newdigest"), DSC_OK);
  EXPECT_EQ(SettingsOf(digest).password, "newdigest");
  modsim::Bytes change = LastRequest(digest);
  ASSERT_EQ(change.size(), 44u);
  EXPECT_EQ(std::search(change.begin(), change.end(), std::begin("newdigest"),
                        std::end("newdigest") - 1),
            change.end());

  ASSERT_EQ(dsc_SetPassword(hp, "newplain"), DSC_OK);
  EXPECT_EQ(SettingsOf(plain).password, "newplain");
  change = LastRequest(plain);
  ASSERT_EQ(change.size(), 44u);
  // The new password is the last 16 bytes of the 44, from offset 28. It has 8 characters, so zero
  // padding ends the string.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(change.data() + 28)), "newplain");
}

TEST_F(Login, PasswordChangeKeepsTheLoginKeyForTheSession) {
  int m = AddModule(1, "old");
  DeviceHandle h = LoggedIn(m);
  ASSERT_EQ(dsc_SetPassword(h, "fresh"), DSC_OK);
  modsim::Bytes change = LastRequest(m);
  ASSERT_EQ(change.size(), 44u);
  EXPECT_EQ((modsim::Bytes(change.begin(), change.begin() + 4)), (modsim::Bytes{17, 1, 0, 40}));
  // The same tick, little-endian at 0 and big-endian at 20.
  EXPECT_EQ(kit::GetU32LE(change.data() + 4), kit::GetU32BE(change.data() + 24));
  // Later secrets of this session are still masked with the login password.
  ASSERT_EQ(dsc_SetMailAcount(h, "mailer", "m41l"), DSC_OK);
  EXPECT_EQ(SettingsOf(m).mail_password, "m41l");
  EXPECT_EQ(dsc_Logout(h), DSC_OK);
  EXPECT_EQ(dsc_Login(h, "old"), DSC_ERR_DEVICE);
  EXPECT_EQ(dsc_Login(h, "fresh"), DSC_OK);
}

TEST_F(Login, PasswordChangeArguments) {
  int m = AddModule(1);
  DeviceHandle h = AttachTo(m);
  EXPECT_EQ(dsc_SetPassword(h, "new"), DSC_ERR_NO_SESSION);
  // A null password is refused before the session is looked at, so it gives the argument error
  // even without a login. The mail account call checks in the other order.
  EXPECT_EQ(dsc_SetPassword(h, nullptr), DSC_ERR_ARGUMENT);
  ASSERT_EQ(dsc_Login(h, "s3cret"), DSC_OK);
  // The login left its own requests in the log, which would hide whether the refused calls sent
  // anything.
  ForgetRequests(m);
  EXPECT_EQ(dsc_SetPassword(h, "0123456789abcdef"), DSC_ERR_ARGUMENT);
  EXPECT_EQ(dsc_SetPassword(h, nullptr), DSC_ERR_ARGUMENT);
  EXPECT_TRUE(SessionRequests(m).empty());
  EXPECT_EQ(dsc_SetPassword(h, "0123456789abcde"), DSC_OK);
}

TEST_F(Login, MailAccountRoundTrip) {
  int m = AddModule(1);
  DeviceHandle h = AttachTo(m);
  EXPECT_EQ(dsc_SetMailAcount(h, nullptr, "x"), DSC_ERR_NO_SESSION);
  ASSERT_EQ(dsc_Login(h, "s3cret"), DSC_OK);
  EXPECT_EQ(dsc_SetMailAcount(h, nullptr, "x"), DSC_ERR_ARGUMENT);
  EXPECT_EQ(dsc_SetMailAcount(h, "x", nullptr), DSC_ERR_ARGUMENT);

  // The user name has 20 characters and is cut to 15 without an error, unlike a login password,
  // which is refused when too long.
  ASSERT_EQ(dsc_SetMailAcount(h, "a-user-of-20-chars!!", "mailpass"), DSC_OK);
  modsim::Bytes set = LastRequest(m);
  // The 4 header bytes and a body of 36 make 40: the user name lies at 8 to 23, the masked
  // password at 24 to 39.
  ASSERT_EQ(set.size(), 40u);
  EXPECT_EQ((modsim::Bytes(set.begin(), set.begin() + 4)), (modsim::Bytes{96, 1, 0, 36}));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(set.data() + 8), 16),
            std::string("a-user-of-20-ch") + '\0');
  EXPECT_NE(modsim::Bytes(set.begin() + 24, set.end()), Padded("mailpass"));  // masked
  EXPECT_EQ(SettingsOf(m).mail_user, "a-user-of-20-ch");
  EXPECT_EQ(SettingsOf(m).mail_password, "mailpass");

  char user[16], password[16];
  // The filler shows which bytes the call writes: it stops after 15, so byte 15 keeps its 'X'. A
  // caller who wants a C string has to set the terminator.
  std::memset(user, 'X', sizeof user);
  std::memset(password, 'X', sizeof password);
  ASSERT_EQ(dsc_RetriveMailAcount(h, user, password), DSC_OK);
  EXPECT_EQ(std::string(user, 15), "a-user-of-20-ch");  // 15 characters, not terminated
  EXPECT_EQ(user[15], 'X');
  EXPECT_EQ(std::string(password), "mailpass");
  EXPECT_EQ(password[15], 'X');

  // After a failure both outputs are zero.
  AnswerStatus(m, 97, 2);
  std::memset(user, 'X', sizeof user);
  std::memset(password, 'X', sizeof password);
  EXPECT_EQ(dsc_RetriveMailAcount(h, user, password), DSC_ERR_DEVICE);
  EXPECT_EQ(std::string(user, 15), std::string(15, '\0'));
  EXPECT_EQ(std::string(password, 15), std::string(15, '\0'));
}

}  // namespace
