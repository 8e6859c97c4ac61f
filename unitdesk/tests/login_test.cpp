// The login rule of Configuration: when the password prompt comes, what Cancel does, and the
// password cached per module.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "config_dlg.h"
#include "password_dlg.h"
#include "search_fixture.h"

using testnet::InsideAddress;

namespace {

// Checks when Configuration asks for a module's password and what it does with the answer, using
// one simulated module found by a broadcast search. AnswerPrompt has to be armed before
// Configuration is called, because the dialogs run their own loops inside that call. The outcome
// is read from the number of prompts, the captured messages, the password kept in the record and
// the session requests that reached the module. The last test skips the module and calls the
// prompt directly.
class LoginTest : public SearchFixture {
 protected:
  // One module, found and selected.
  void FindOne(const ModuleSetup& setup) {
    module_ = Add(setup);
    manager_->MBroadcastClick();
    // A failure returns from this helper only, and leaves nothing selected.
    ASSERT_EQ(list()->topLevelItemCount(), 1);
    list()->topLevelItem(0)->setSelected(true);
  }
  // A reference into the manager's own record, so a test can plant a cached password as well as
  // read one.
  DeviceRecord& Record() { return manager_->RecordOfRow(0); }
  // The command; the dialog that follows a passed probe is cancelled.
  void Configuration() {
    // This poll and the one from AnswerPrompt can wait together: each acts only on its own dialog
    // type. If the command ends early, no configuration dialog is needed.
    CancellingModal<TFConfig>([this] { manager_->MConfigurationClick(); });
  }
  // The session requests the module received (login included).
  size_t SessionRequests() const { return sim_->GetModule(module_).session_requests.size(); }

  // Answers the next password prompt with the text (or Cancel when null), counting the prompts.
  std::shared_ptr<bool> AnswerPrompt(const char* password) {
    // The text is captured as a pointer, so it must live until the prompt opens; string literals
    // do.
    return WhenModal<TPasswordDlg>([this, password](TPasswordDlg* dlg) {
      ++prompts_;
      address_shown_ = dlg->IPAddrStatic->text();
      name_shown_ = dlg->ServerStatic->text();
      if (password == nullptr) {
        // Buttons are found by child order: 0 accepts and 1 cancels. Reordering them in the dialog
        // breaks these tests.
        dlg->findChildren<QPushButton*>()[1]->click();
      } else {
        dlg->Password->setText(password);
        dlg->findChildren<QPushButton*>()[0]->click();
      }
    });
  }

  int module_ = -1;
  int prompts_ = 0;
  QString address_shown_;
  QString name_shown_;
};

TEST_F(LoginTest, AModuleWithoutPasswordIsNeverPrompted) {
  FindOne(SimModule(1, InsideAddress(0)).set(&ModuleSetup::kernel_flags, 0));
  // A password left over from earlier must be emptied when the module reports that it needs none.
  std::strcpy(Record().password, "stale");
  MessageLog log;
  Configuration();
  EXPECT_TRUE(log.messages.empty()) << log.Texts().join("|").toStdString();
  EXPECT_STREQ(Record().password, "");
  EXPECT_GT(SessionRequests(), 0u) << "the login probe ran";
}

TEST_F(LoginTest, PromptedOnceThenTheCachedPasswordServes) {
  FindOne(SimModule(1, InsideAddress(0))
              .set(&ModuleSetup::name, "Pump")
              .set(&ModuleSetup::kernel_flags, 1)
              .set(&ModuleSetup::password, "secret"));
  MessageLog log;
  AnswerPrompt("secret");
  Configuration();
  EXPECT_EQ(prompts_, 1);
  EXPECT_EQ(address_shown_, "10.77.1.1");
  EXPECT_EQ(name_shown_, "Pump");
  EXPECT_STREQ(Record().password, "secret");
  EXPECT_TRUE(log.messages.empty()) << log.Texts().join("|").toStdString();

  const size_t before = SessionRequests();
  // Armed only to catch a mistake: a prompt here would be counted and cancelled. Clearing the flag
  // afterwards ends the wait for a dialog that must not come.
  std::shared_ptr<bool> unexpected = AnswerPrompt(nullptr);
  Configuration();
  *unexpected = false;
  EXPECT_EQ(prompts_, 1);
  EXPECT_GT(SessionRequests(), before);
  EXPECT_TRUE(log.messages.empty());
}

TEST_F(LoginTest, CancelEndsTheCommandWithoutLogin) {
  FindOne(SimModule(1, InsideAddress(0))
              .set(&ModuleSetup::kernel_flags, 1)
              .set(&ModuleSetup::password, "secret"));
  MessageLog log;
  AnswerPrompt(nullptr);
  Configuration();
  EXPECT_EQ(prompts_, 1);
  // The prompt comes before any session request, so Cancel leaves the module untouched.
  EXPECT_EQ(SessionRequests(), 0u);
  EXPECT_STREQ(Record().password, "");
  EXPECT_TRUE(log.messages.empty());
}

TEST_F(LoginTest, AWrongPasswordIsReportedAndForgotten) {
  FindOne(SimModule(1, InsideAddress(0))
              .set(&ModuleSetup::kernel_flags, 1)
              .set(&ModuleSetup::password, "secret"));
  MessageLog log;
  AnswerPrompt("guess");
  Configuration();
  ASSERT_EQ(log.messages.size(), 1u);
  // Only the start is compared, which leaves the error code open.
  EXPECT_TRUE(log.messages[0].text.startsWith("IP: 10.77.1.1\nLogin fail! Error code:"))
      << log.messages[0].text.toStdString();
  EXPECT_EQ(log.messages[0].caption, "Error");
  EXPECT_STREQ(Record().password, "");

  AnswerPrompt("secret");  // forgotten: the next try asks again
  Configuration();
  EXPECT_EQ(prompts_, 2);
  EXPECT_EQ(log.messages.size(), 1u);
  EXPECT_STREQ(Record().password, "secret");
}

TEST_F(LoginTest, AnEmptyEntryIsSentAsAnEmptyPassword) {
  // The module asks for a password and its password is empty. Accepting an empty field must
  // therefore still log in, unlike Cancel, which sends nothing.
  FindOne(SimModule(1, InsideAddress(0))
              .set(&ModuleSetup::kernel_flags, 1)
              .set(&ModuleSetup::password, ""));
  MessageLog log;
  AnswerPrompt("");
  Configuration();
  EXPECT_EQ(prompts_, 1);
  EXPECT_TRUE(log.messages.empty()) << log.Texts().join("|").toStdString();
  EXPECT_GT(SessionRequests(), 0u);
}

TEST(PasswordDlg, CharactersOutsideLatin1AreRefusedInThePrompt) {
  // The module's password is bytes: "€" has none and must not become "?" on the wire.
  DeviceRecord record;
  std::strcpy(record.module_name, "Pump");
  MessageLog log;
  bool stayed_open = false;
  WhenModal<TPasswordDlg>([&](TPasswordDlg* dlg) {
    dlg->Password->setText(QString::fromUtf8("s\u20ACcret"));
    // The refusal keeps the dialog open, so the same callback can correct the text and accept
    // again.
    dlg->findChildren<QPushButton*>()[0]->click();
    stayed_open = dlg->isVisible();
    // The literal is split because "c" is a hex digit and would otherwise be read as part of the
    // \xE9 escape.
    dlg->Password->setText(QString::fromLatin1("s\xE9" "cret"));
    dlg->findChildren<QPushButton*>()[0]->click();
  });
  // Returns only after the second accept, so the callback's references to local variables are
  // still valid when it runs.
  ASSERT_TRUE(AskDevicePassword(nullptr, record));
  EXPECT_TRUE(stayed_open);
  EXPECT_EQ(log.Texts(), QStringList{"The password can hold Latin-1 characters only."});
  // The accented letter is stored as the single byte 0xE9; UTF-8 would have taken two.
  EXPECT_STREQ(record.password, "s\xE9" "cret");
}

}  // namespace
