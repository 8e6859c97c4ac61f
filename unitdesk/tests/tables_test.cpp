// The device tables, the error texts and their message, the file check and the list's texts and
// order: plain functions, checked against tables of cases.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QString>
#include <cstdio>
#include <filesystem>
#include <string>

#include "device_columns.h"
#include "shared/device_error.h"
#include "shared/device_tables.h"
#include "shared/file_type.h"
#include "ui/message.h"

namespace {

// Codes without a row of their own, such as -5 and -8 in the middle of the range, must give the
// fallback text, and so must 0 and positive codes. -7 and -9 share their wording and differ in the
// number.
TEST(ErrorTextOf, FindsTheFirstRowOfTheCodeAndElseUnknowError) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {-1, "Tervion firmware error. (code: -1)"},
      {-2,
       "The TCP communication during configuration has problem. (code: -2)\nThe possible "
       "reasons are\n- IP conflict\n- Incorrect netmask\n- Default gateway."},
      {-3, "Windows Sockets API has problem. Please check your network interface card. (code: -3)"},
      {-4, "User break. (code: -4)"},
      {-6, "Firmware not found. (code: -6)"},
      {-7, "Firmware file format error. (code: -7)"},
      {-9, "Firmware file format error. (code: -9)"},
      {-10, "Over 255 Tervions in the same network. (code: -10)"},
      {-11, "Insufficient system memory. (code: -11)"},
      {-12, "Not login.(code: -11)"},
      {-5, "Unknow error!"},
      {-8, "Unknow error!"},
      {1, "Unknow error!"},
      {0, "Unknow error!"},
      {255, "Unknow error!"},  // a byte code is sign-extended: 255 is not -1
      {-257, "Unknow error!"},
  };
  for (const Case& c : cases) EXPECT_STREQ(ErrorTextOf(c.code), c.text) << c.code;
}

// Captures what the program shows instead of showing it.
class MessageLog {
 public:
  // The sink keeps a pointer to this object, so the log must stay where it is while installed. It
  // answers Ok at once, so the code under test goes on without a user.
  MessageLog() {
    previous_ = ui::SetMessageSink([this](const ui::Message& m) {
      messages.push_back(m);
      return ui::Answer::Ok;
    });
  }
  // Puts back the sink found at construction, also when an ASSERT leaves the test early. Nested
  // logs must therefore end in reverse order.
  ~MessageLog() { ui::SetMessageSink(previous_); }
  std::vector<ui::Message> messages;

 private:
  ui::MessageSink previous_;
};

TEST(ShowDeviceError, ShowsBothFormsWithCaptionErrorAndWarningIcon) {
  MessageLog log;
  // On a little-endian host the bytes lie in memory as C0 A8 01 05, which reads 192.168.1.5.
  const uint32_t address = 0x0501A8C0;  // 192.168.1.5 in network order
  ShowDeviceError(nullptr, address, "Login fail! Error code:", -12);
  // Without an address the text has no "IP:" line. -8 has no row in the error table, so the number
  // appears in the first line only and the fallback text follows.
  ShowDeviceError(nullptr, std::nullopt, "Upgrade AP fail! Error code:", -8);
  ASSERT_EQ(log.messages.size(), 2u);
  EXPECT_EQ(log.messages[0].text,
            "IP: 192.168.1.5\nLogin fail! Error code:-12\nNot login.(code: -11)");
  EXPECT_EQ(log.messages[1].text, "Upgrade AP fail! Error code:-8\nUnknow error!");
  for (const ui::Message& m : log.messages) {
    EXPECT_EQ(m.caption, "Error");
    EXPECT_EQ(m.icon, ui::Icon::Warning);
    EXPECT_EQ(m.buttons, ui::Buttons::Ok);
  }
}

// Gives each test real files in a directory of its own. The process ID in its name keeps test
// programs running at the same time apart, and TearDown removes it with all its files.
class FileTypeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("unitdesk_ft_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Writes exactly the given bytes to a new file named by the counter, so an empty string gives a
  // file that exists with length 0, which is a different case from a missing one.
  std::string File(const std::string& bytes) {
    std::string path = (dir_ / std::to_string(n_++)).string();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
  }
  std::filesystem::path dir_;
  int n_ = 0;
};

// Type 1 needs two letters of the same case ("AP" or "ap", not "Ap"), type 3 the four bytes "*FRM"
// in capitals. The other types tried here pass with any content.
TEST_F(FileTypeTest, ChecksTheMagicOfApAndFirmwareFilesOnly) {
  struct Case {
    int type;
    std::string bytes;
    bool ok;
  } cases[] = {
      {1, "AP\x01\x02", true}, {1, "ap", true},        {1, "Ap..", false}, {1, "aP..", false},
      {1, "A", false},         {1, "", false},         {1, "*FRM", false}, {3, "*FRM....", true},
      {3, "*FRM", true},       {3, "*frm....", false}, {3, "*FR", false},  {3, "AP..", false},
      {2, "", true},           {2, "anything", true},  {0, "x", true},
  };
  for (const Case& c : cases) {
    std::string path = File(c.bytes);
    EXPECT_EQ(CheckFileType(c.type, path.c_str()), c.ok) << c.type << " '" << c.bytes << "'";
  }
  const std::string missing = (dir_ / "missing").string();
  EXPECT_FALSE(CheckFileType(1, missing.c_str()));
  EXPECT_FALSE(CheckFileType(3, missing.c_str()));
  // Type 2 passes even without a file, so true from CheckFileType does not mean that the path can
  // be opened.
  EXPECT_TRUE(CheckFileType(2, missing.c_str()));
}

TEST(DeviceTables, LookupsTakeTheFirstMatchingRow) {
  // Parity is scanned in its own order: 0x08 is item 2 "Odd", 0x18 item 1 "Even".
  const SettingRow* odd = FindByValue(ParityTable, 0x0B & kParityMask);
  // Stops the test here on a failed lookup, before the pointer is used. The parity bits are masked
  // out first: 0x0B also carries the low bits 0x03, and 0x08 is what the table is searched for.
  ASSERT_NE(odd, nullptr);
  EXPECT_EQ(odd->ordinal, 2);
  EXPECT_STREQ(odd->text, "Odd");
  EXPECT_EQ(FindByValue(ParityTable, 0x18)->ordinal, 1);
  // The same byte 0x07 holds both settings: one mask gives "2" stop bits, the other "8" data bits.
  // FindByValue takes no mask, so the caller applies it.
  EXPECT_STREQ(FindByValue(StopBitsTable, 0x07 & kStopBitsMask)->text, "2");
  EXPECT_STREQ(FindByValue(DataBitsTable, 0x07 & kDataBitsMask)->text, "8");
  EXPECT_EQ(FindByValue(BaudTable, 115200)->ordinal, 16);
  // A value without a row gives null, not the nearest row, so callers must check before they use
  // the result.
  EXPECT_EQ(FindByValue(BaudTable, 12345), nullptr);
  EXPECT_STREQ(FindByValue(FlowCtrlShortTable, 2)->text, "SW FlowCtrl");
  EXPECT_STREQ(FindByValue(InterfaceShortTable, 1)->text, "RS-422");
  EXPECT_STREQ(FindByValue(TcpStateTable, 10)->text, "TIME_WAIT");

  ASSERT_NE(FindModel(0xC109), nullptr);
  EXPECT_STREQ(FindModel(0xC109)->model_name, "TQ-7100T-P");
  EXPECT_EQ(FindModel(0xC109)->serial_ports, 2u);
  // The neighbour of a known model is unknown, and below, the ID after an excluded one is not
  // excluded: neither lookup may stretch to a range on that side.
  EXPECT_EQ(FindModel(0xC108), nullptr);
  EXPECT_TRUE(IsExcludedProduct(0x80001000));
  EXPECT_FALSE(IsExcludedProduct(0x80001001));
}

// The base record fills every column: its interface row has the device's address, it is
// programmable, and its mode is in the table. The cases below change one field at a time, so a
// changed text has a single cause.
DeviceRecord Record() {
  DeviceRecord r;
  r.info.ap_id = 0x80001234;
  r.info.model_id = 0xC128;
  r.info.device_ip = 0x0101A8C0;  // 192.168.1.1
  r.info.reply_address = 0x0101A8C0;
  const uint8_t mac[6] = {0x00, 0x1a, 0x2b, 0xc3, 0xd4, 0xe5};
  std::copy(mac, mac + 6, r.info.mac);
  std::strcpy(r.model_name, "TQ-7120A-P");
  std::strcpy(r.module_name, "Pump 7");
  std::strcpy(r.ap_info.name, "blink.exe");
  // Version texts are hex digits, a byte for each part from the top: 0x010A0000 gives "1.a", and
  // the kernel's 0x02013100 gives "2.1.31". The AP's digits are lower case, the kernel's upper
  // case ("A.B" below).
  r.ap_info.version = 0x010A0000;
  r.kernel_info.version = 0x02013100;
  r.kernel_info.serial_number = 40017;
  r.environment_mode = 1;
  r.programmable = 1;
  IfAddressRow row{};
  row.address = r.info.device_ip;
  std::strcpy(row.netmask_text, "255.255.255.0");
  r.addresses.push_back(row);
  return r;
}

TEST(DeviceColumns, RowTextsFollowTheRecord) {
  EXPECT_EQ(
      DeviceColumnTexts(Record()),
      (QStringList{"TQ-7120A-P", "Pump 7", "192.168.1.1", "255.255.255.0", "blink.exe",
                   "0x80001234", "1.a", "2.1.31", "00:1a:2b:c3:d4:e5", "40017", "Developing"}));

  struct Case {
    const char* what;
    void (*change)(DeviceRecord&);
    int column;
    const char* text;
  } cases[] = {
      {"kernel byte 1 zero", [](DeviceRecord& r) { r.kernel_info.version = 0x02010000; },
       kKernelVersionColumn, "2.1"},
      {"kernel byte 1 0x30", [](DeviceRecord& r) { r.kernel_info.version = 0x0A0B3000; },
       kKernelVersionColumn, "A.B"},
      {"kernel hex digits", [](DeviceRecord& r) { r.kernel_info.version = 0x1F0C2D00; },
       kKernelVersionColumn, "1F.C.2D"},
      {"AP ID 0", [](DeviceRecord& r) { r.info.ap_id = 0; }, kApIdColumn, "N/A"},
      {"not programmable", [](DeviceRecord& r) { r.programmable = 0; }, kApIdColumn, "N/A"},
      {"not programmable", [](DeviceRecord& r) { r.programmable = 0; }, kApVersionColumn, "N/A"},
      {"not programmable", [](DeviceRecord& r) { r.programmable = 0; }, kOpModeColumn, ""},
      {"mode outside the table", [](DeviceRecord& r) { r.environment_mode = 7; }, kOpModeColumn,
       ""},
      {"running", [](DeviceRecord& r) { r.environment_mode = 0; }, kOpModeColumn, "Running"},
      {"serial above 2^31", [](DeviceRecord& r) { r.kernel_info.serial_number = 0xFFFFFFFF; },
       kSerialNoColumn, "-1"},
      // The address columns are written only for the interface that has the reported address.
      {"no interface", [](DeviceRecord& r) { r.addresses[0].address = 0x0201A8C0; },
       kIpAddressColumn, ""},
      {"no interface", [](DeviceRecord& r) { r.addresses[0].address = 0x0201A8C0; },
       kSubnetMaskColumn, ""},
      {"reply address shown",
       [](DeviceRecord& r) { r.info.reply_address = 0x0900000A; },  // 10.0.0.9
       kIpAddressColumn, "10.0.0.9"},
  };
  for (const Case& c : cases) {
    // Starts from a fresh record, so no change carries over into the next case.
    DeviceRecord r = Record();
    c.change(r);
    EXPECT_EQ(DeviceColumnTexts(r)[c.column], c.text) << c.what;
  }
}

// As numbers 0x9 comes before 0x10, though as text '9' follows '1'. AP IDs compare as unsigned,
// since 0x80001000 is above 0x7fffffff, but serial numbers as signed, since "-1" is below "3". The
// bytewise columns do not fold case: "B" (0x42) comes before "a" (0x61).
TEST(DeviceColumns, OrderIsNumericForApIdAndSerialAndBytewiseElse) {
  struct Case {
    int column;
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {kApIdColumn, "0x9", "0x10", -1},
      {kApIdColumn, "0x80001000", "0x7fffffff", 1},
      {kApIdColumn, "N/A", "0x1", -1},
      {kApIdColumn, "N/A", "N/A", 0},
      {kSerialNoColumn, "9", "10", -1},
      {kSerialNoColumn, "-1", "3", -1},
      {kSerialNoColumn, "12", "12", 0},
      {kModuleNameColumn, "", "a", -1},
      {kModuleNameColumn, "", "", 0},
      {kModuleNameColumn, "B", "a", -1},
      {kModelNameColumn, "TQ-7120A-P", "TQ-7110S-P", 1},
      {kIpAddressColumn, "10.0.0.10", "10.0.0.9", -1},  // texts, not addresses
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareColumnTexts(c.column, c.a, c.b), c.order) << c.a << " " << c.b;
    // Swapping the sides must give the opposite sign, as a sort needs. EXPECT_EQ also holds the
    // result to exactly -1, 0 or 1.
    EXPECT_EQ(CompareColumnTexts(c.column, c.b, c.a), -c.order) << c.b << " " << c.a;
  }
}

}  // namespace
