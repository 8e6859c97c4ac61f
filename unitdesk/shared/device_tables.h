// The constant tables through which the device programs turn module values into texts and
// choices, and the error texts of the library's result codes. Every lookup takes the first row
// that matches, so the row order is part of each table.
#pragma once

#include <cstdint>
#include <span>

struct ModelRow {
  uint32_t model_code;  // compared as 16 bits
  const char* model_name;
  uint32_t serial_ports;
  uint32_t ether_interfaces;
  uint32_t interface_selector;  // 1 and 4: InterfaceTable, 2: "RS-232" only, 3: InterfaceShortTable
};

// ordinal: the row's position (the item of the choice list); value: the module's encoding.
struct SettingRow {
  int32_t ordinal;
  int32_t value;
  const char* text;
};

struct ErrorRow {
  int8_t code;  // sign-extended before it is compared with a result
  const char* text;
};

inline constexpr ModelRow ModelTable[] = {
    {0xC128, "TQ-7120A-P", 2, 1, 1}, {0xC118, "TQ-7110A-P", 2, 1, 1},
    {0xC109, "TQ-7100T-P", 2, 1, 1}, {0xC129, "TQ-7120S-P", 2, 1, 1},
    {0xC119, "TQ-7110S-P", 2, 1, 1},
};

// The ordinal is the baud index that is sent, the value the rate that a module reports.
inline constexpr SettingRow BaudTable[] = {
    {0, 50, "50"},          {1, 75, "75"},          {2, 110, "110"},      {3, 134, "134"},
    {4, 150, "150"},        {5, 300, "300"},        {6, 600, "600"},      {7, 1200, "1200"},
    {8, 1800, "1800"},      {9, 2400, "2400"},      {10, 4800, "4800"},   {11, 7200, "7200"},
    {12, 9600, "9600"},     {13, 19200, "19200"},   {14, 38400, "38400"}, {15, 57600, "57600"},
    {16, 115200, "115200"}, {17, 230400, "230400"},
};

// Fields of the SerialIOCtl line-control byte, each looked up after its mask.
inline constexpr uint8_t kDataBitsMask = 0x03;
inline constexpr uint8_t kStopBitsMask = 0x04;
inline constexpr uint8_t kParityMask = 0x38;

inline constexpr SettingRow DataBitsTable[] = {{0, 0, "5"}, {1, 1, "6"}, {2, 2, "7"}, {3, 3, "8"}};
inline constexpr SettingRow StopBitsTable[] = {{0, 0, "1"}, {1, 4, "2"}};
inline constexpr SettingRow ParityTable[] = {
    {0, 0x00, "None"}, {1, 0x18, "Even"}, {2, 0x08, "Odd"}, {3, 0x28, "Mark"}, {4, 0x38, "Space"},
};
inline constexpr SettingRow FlowCtrlTable[] = {
    {0, 0, "None"},
    {1, 1, "HW FlowCtrl"},
    {2, 2, "SW FlowCtrl"},
    {3, 3, "DTR/DSR FlowCtrl"},
};
// Offered for the last serial port of a module.
inline constexpr SettingRow FlowCtrlShortTable[] = {{0, 0, "None"}, {1, 2, "SW FlowCtrl"}};
inline constexpr SettingRow InterfaceTable[] = {
    {0, 0, "RS-232"},
    {1, 1, "RS-422"},
    {2, 2, "RS-485(2W)"},
    {3, 3, "RS-485(4W)"},
};
inline constexpr SettingRow InterfaceShortTable[] = {{0, 1, "RS-422"}, {1, 2, "RS-485(2W)"}};
inline constexpr SettingRow FifoTable[] = {{0, 0, "Disable"}, {1, 1, "Enable"}};
inline constexpr SettingRow OpModeTable[] = {{0, 0, "Running"}, {1, 1, "Developing"}};
inline constexpr SettingRow TcpStateTable[] = {
    {0, 0, "CLOSED"},      {1, 1, "LISTEN"},     {2, 2, "SYN_RCVD"},    {3, 3, "SYN_SENT"},
    {4, 4, "ESTABLISHED"}, {5, 5, "FIN_WAIT_1"}, {6, 6, "FIN_WAIT_2"},  {7, 7, "CLOSE_WAIT"},
    {8, 8, "CLOSING"},     {9, 9, "LAST_ACK"},   {10, 10, "TIME_WAIT"},
};
inline constexpr SettingRow PppModeTable[] = {
    {0, 0, "Direct-Connection"},
    {1, 1, "Lease-Line"},
    {2, 2, "Dial-Out"},
    {3, 3, "Dial-In"},
};
inline constexpr SettingRow PppAuthModeTable[] = {
    {0, 0, "CHAP-PAP"}, {1, 1, "PAP"}, {2, 2, "CHAP"}};
inline constexpr SettingRow PppLqrTable[] = {{0, 0, "Disable"}, {1, 1, "Enable"}};
inline constexpr SettingRow PppDisconnectTable[] = {
    {0, 0, "Default"},
    {1, 1, "None"},
    {2, 2, "DSR"},
    {3, 3, "None"},
};

inline constexpr ErrorRow ErrorTable[] = {
    {-1, "Tervion firmware error. (code: -1)"},
    {-2,
     "The TCP communication during configuration has problem. (code: -2)\n"
     "The possible reasons are\n- IP conflict\n- Incorrect netmask\n- Default gateway."},
    {-3, "Windows Sockets API has problem. Please check your network interface card. (code: -3)"},
    {-4, "User break. (code: -4)"},
    {-6, "Firmware not found. (code: -6)"},
    {-7, "Firmware file format error. (code: -7)"},
    {-9, "Firmware file format error. (code: -9)"},
    {-10, "Over 255 Tervions in the same network. (code: -10)"},
    {-11, "Insufficient system memory. (code: -11)"},
    {-12, "Not login.(code: -11)"},
};

// Search answers with one of these AP IDs are not modules of this program.
inline constexpr uint32_t ExcludedProductCodes[] = {0x80001000};

// Bit 15 of the model code: the module runs an AP.
inline constexpr uint16_t kProgrammableBit = 0x8000;

// The ModelTable row of a model code, or null.
const ModelRow* FindModel(uint16_t model_code);

bool IsExcludedProduct(uint32_t ap_id);

// The first row whose value equals value, or null.
const SettingRow* FindByValue(std::span<const SettingRow> table, int32_t value);

// The text of a result code; "Unknow error!" for a code in no row.
const char* ErrorTextOf(int code);
