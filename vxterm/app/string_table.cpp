/*
 * Turns string numbers into texts by way of one map that is built on first use and not changed
 * afterwards. StringOf looks a number up directly. The settings functions turn a zero-based index
 * into a string number by adding the first number of a consecutive run, so the numbering of those
 * runs is part of their contract.
 */
#include "string_table.h"

#include <map>

namespace vxterm {
namespace {

// Entries may stand in any order, since the map sorts by number, but a number given twice would
// silently keep its first text.
const std::map<int, const char*>& Table() {
  static const std::map<int, const char*> table = {
      {1, "COM"},
      {2, "50"}, {3, "75"}, {4, "110"}, {5, "134.5"}, {6, "150"}, {7, "300"}, {8, "600"},
      {9, "1200"}, {10, "1800"}, {11, "2400"}, {12, "4800"}, {13, "7200"}, {14, "9600"},
      {15, "19200"}, {16, "38400"}, {17, "57600"}, {18, "115200"}, {19, "230400"},
      {20, "460800"}, {21, "921600"},
      {22, "None"}, {23, "Even"}, {24, "Odd"}, {25, "Mark"}, {26, "Space"},
      {27, "1"}, {28, "2"},
      {29, "5"}, {30, "6"}, {31, "7"}, {32, "8"},
      {33, "ANSI"}, {34, "VT100"}, {35, "Dumb Terminal"},
      {36, "CR-LF"}, {37, "CR"}, {38, "LF"}, {39, "No Changed"},
      {40, "Profile %1 open fail"},
      {42, "ASCII"}, {43, "Kermit"}, {44, "XModem-1KCRC"}, {45, "XModem-CheckSum"},
      {46, "XModem-CRC"}, {47, "YModem"}, {48, "ZModem"},
      {41, "Profile %1 data corrupted !"},
      {49, "State:CLOSE"},
      {50, "State:OPEN"},
      {51, "Profile %1 read fail"},
      {52, "Profile %1 write fail"},
      {54, "Port %1 has been opened !"},
      {55, "Termcap file %1 open fail"},
      {56, "Termcap file %1 read fail"},
      {57, "Termcap file syntax error : line %1"},
      {58, "No pattern defined !"},
      {59, "No pattern defined !"},
      {60, "Repeat count error"},
      {62, "(%1) Transmit file ok"},
      {63, "(%1) Receive file ok"},
      {64, "Port is not opened in advance"},
      {65, "Transmit timeout"},
      {66, "Receive timeout"},
      {67, "User abort"},
      {68, "Can't open file"},
      {69, "Remote side abort"},
      {70, "Using ZModem protocol,your COM port receive buffer size \nhave to be larger than 2K bytes\n"},
      {72, "File transfer error"},
      {73, "Option file save ok"},
      {74, "Do you want to save setting to file?"},
      {102, "Property"},
      {146, "\\StringFileInfo\\040904B0\\"},
      {147, "Error %lu"},
      {32795, "2.0"},
      {32796, "VRAX"},
  };
  return table;
}

// Checks the index against the run first, so that an index past its end does not yield a text of
// the next run. For baud, 16 gives 2 + 16 = 18, "115200", while 20 would reach 22, "None", and
// gives "?" instead.
QString Indexed(int first, int count, int index) {
  return index >= 0 && index < count ? StringOf(first + index) : QStringLiteral("?");
}

}  // namespace

// Placeholders such as %1 or %lu come back unfilled.
QString StringOf(int id) {
  auto it = Table().find(id);
  return it == Table().end() ? QString() : QString::fromLatin1(it->second);
}

// First number and length must match the table: 2 to 21 here.
QString BaudText(int index) { return Indexed(2, 20, index); }
QString ParityText(int index) { return Indexed(22, 5, index); }
QString DataBitsText(int index) { return Indexed(29, 4, index); }
QString StopBitsText(int index) { return Indexed(27, 2, index); }
QString TermTypeText(int type) { return Indexed(33, 3, type); }

}  // namespace vxterm
