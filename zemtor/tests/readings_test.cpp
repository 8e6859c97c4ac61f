/*
 * Follows a unit's readings from the polled binding to the screen and the log file. Bound makes a
 * binding as an agent would return it, Readings::Store converts it into a number or text by its
 * object index, and Sample fills a whole record that way for the tests of clearing, view texts and
 * log lines. Indices 3 to 10 are the identification texts and 11 to 27 the numbers, while the
 * switches start at kFirstSwitch. The MonitorLog tests then write to real files and check both the
 * bytes on disk and the reason given when a line is lost.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "monitor_log.h"
#include "readings.h"
#include "readings_text.h"
#include "testing/other_user.h"
#include "testing/small_tmpfs.h"

namespace zemtor {
namespace {

// Takes the name from the table of polled objects, so FindPolledObject leads back to the index.
// The type is not derived from the value: anything but an integer has to pass its own.
VarBind Bound(int index, VarValue value, uint8_t type = asn::kInteger) {
  const PolledObject& object = kPolledObjects[index];
  VarBind b;
  b.oid.assign(object.oid.begin(), object.oid.begin() + long(object.length));
  b.type = type;
  b.value = std::move(value);
  return b;
}

// The readings of a healthy unit, as the agent reports them.
Readings Sample() {
  // Entry n goes to index 11 + n, so 28000, the tenth, lands in value[20]. Every third switch is
  // on, which gives 1 0 0 1 0 0.
  Readings r;
  const int32_t reported[] = {0,     2350,  -520,  4100,  11900, 27800, 1234, 125,   45,
                              28000, 12100, 9010, 12000, 5020,  3310, 4980,  1234};
  for (int i = 0; i < 17; ++i) r.Store(11 + i, Bound(11 + i, reported[i]));
  for (int i = 0; i < kSwitchCount; ++i) r.Store(kFirstSwitch + i, Bound(kFirstSwitch + i, int32_t(i % 3 == 0)));
  for (int i = 0; i < kIdentCount; ++i) {
    r.Store(3 + i, Bound(3 + i, "ID text " + std::to_string(i + 1), asn::kOctetString));
  }
  return r;
}

TEST(Readings, FindsPolledObjectsByTheirWholeOid) {
  // Holds only while no two table entries share an OID.
  for (int i = 0; i < kObjectCount; ++i) EXPECT_EQ(FindPolledObject(Bound(i, 0)), i);
  VarBind b = Bound(20, 0);
  b.oid.push_back(0);
  EXPECT_EQ(FindPolledObject(b), -1) << "twelve arcs";
  // Cuts the twelve arcs to ten, one less than the real name.
  b.oid.resize(10);
  EXPECT_EQ(FindPolledObject(b), -1) << "a prefix";
  b.oid = {1, 3, 6, 1, 4, 1, 47, 2, 9, 1, 0};
  EXPECT_EQ(FindPolledObject(b), -1);
}

TEST(Readings, StoresNumbersTextsAndTheCurrent) {
  struct Case {
    const char* what;
    int index;
    VarBind binding;
    int32_t number;
  };
  const Case cases[] = {
      {"integer", 20, Bound(20, int32_t(-7)), -7},
      {"gauge", 21, Bound(21, uint32_t(4000000000u), asn::kGauge32), int32_t(4000000000u)},
      {"current is divided by ten", 27, Bound(27, int32_t(1234)), 123},
      {"text where a number belongs", 22, Bound(22, std::string("12000"), asn::kOctetString), 0},
      {"Counter64 does not fit", 24, Bound(24, uint64_t(5), asn::kCounter64), 0},
      {"no value", 25, Bound(25, std::monostate{}, asn::kNull), 0},
  };
  for (const auto& c : cases) {
    Readings r;
    // A value other than 0 beforehand proves that Store writes the zero itself and does not just
    // leave an unusable binding aside.
    r.value[c.index] = 99;
    r.Store(c.index, c.binding);
    EXPECT_EQ(r.value[c.index], c.number) << c.what;
  }

  Readings r;
  // Texts are cut to 99 characters and end at the first NUL, and a number in place of a text
  // leaves it empty. Index 3 belongs to ident[0].
  r.Store(3, Bound(3, std::string(150, 'x'), asn::kOctetString));
  EXPECT_EQ(r.ident[0], std::string(99, 'x'));
  r.Store(4, Bound(4, std::string("two\0words", 9), asn::kOctetString));
  EXPECT_EQ(r.ident[1], "two");
  r.Store(5, Bound(5, int32_t(42)));
  EXPECT_EQ(r.ident[2], "");
}

// Numeric clears the values 11 to 27 and leaves switches and texts; Identification clears the
// texts together with the switches and leaves the numbers.
TEST(Readings, ClearModesTouchTheirOwnReadings) {
  Readings r = Sample();
  r.Clear(ClearMode::Numeric);
  for (int i = 11; i < 28; ++i) EXPECT_EQ(r.value[i], 0) << i;
  EXPECT_EQ(r.Switch(0), 1);
  EXPECT_EQ(r.ident[0], "ID text 1");

  r = Sample();
  r.Clear(ClearMode::Identification);
  for (int i = 0; i < kSwitchCount; ++i) EXPECT_EQ(r.Switch(i), 0);
  for (const std::string& text : r.ident) EXPECT_EQ(text, "");
  EXPECT_EQ(r.value[20], 28000);
}

TEST(Readings, VoltageLimitsAreInclusive) {
  struct Case {
    int alarm;
    int32_t value;
    bool out;
  };
  // Values are in millivolts. Alarm 0 accepts 22000 to 35000 with both ends included, so only
  // 21999 and 35001 trip it. Alarm 3 expects its reading as a positive number: 12000 is within the
  // limits, -12000 is not.
  const Case cases[] = {
      {0, 35000, false}, {0, 35001, true}, {0, 22000, false}, {0, 21999, true}, {0, 30000, false},
      {1, 14001, true},  {1, 9999, true},  {1, 12000, false},
      {2, 11001, true},  {2, 7999, true},  {2, 9000, false},
      {3, 12000, false}, {3, 7999, true},  {3, 14001, true},  {3, -12000, true},
      {4, 6001, true},   {4, 3999, true},  {4, 5000, false},
      {5, 4001, true},   {5, 2499, true},  {5, 2500, false},
  };
  for (const auto& c : cases) {
    Readings r;
    r.value[kFirstAlarmed + c.alarm] = c.value;
    EXPECT_EQ(r.OutOfLimits(c.alarm), c.out) << c.alarm << " at " << c.value;
  }
}

TEST(ReadingsText, ScalesTheReadingsForTheViews) {
  const Readings r = Sample();
  // Temperatures come in hundredths of a degree, so 2350 shows as 23.5.
  EXPECT_EQ(TemperatureText(r).toStdString(),
            "Temperature Sensor 1\t= 23.5 deg\r\nTemperature Sensor 2\t= -5.2 deg\r\n"
            "Temperature Sensor 3\t= 41.0 deg");
  // Voltages are rounded, not cut: 4980 mV shows as 5.0 V. The minus of U -12V is put there by the
  // view, since the stored reading is 12000. The current was already divided by Store, 1234 to
  // 123.
  EXPECT_EQ(VoltageText(r).toStdString(),
            "Ureceiver\t\t\t= 11.9 V\r\nUtransmitter\t\t= 27.8 V\r\nVoltage AGC\t\t= 1.23 V\r\n"
            "Attenuation\t\t= 12.5 dB\r\n\r\nU +32V\t\t\t= 28.0 V\r\nU +12V\t\t\t= 12.1 V\r\n"
            "U +9V\t\t\t= 9.0 V\r\nU -12V\t\t\t= -12.0 V\r\nU +5V\t\t\t= 5.0 V\r\n"
            "U +3.3V\t\t\t= 3.3 V\r\nU +5VSB\t\t\t= 5.0 V\r\nTotal Consumtion\t\t= 123 mA");
  EXPECT_EQ(IdentificationText(r).toStdString(),
            "ID text 1\r\nID text 2\r\nID text 3\r\nID text 4\r\nID text 5\r\nID text 6\r\n"
            "ID text 7\r\nID text 8");
}

TEST(ReadingsText, LogHeaderAndLines) {
  const Readings r = Sample();
  EXPECT_EQ(LogHeader(r),
            "ID1=ID text 1\nID2=ID text 2\nID3=ID text 3\nID4=ID text 4\nID5=ID text 5\n"
            "ID6=ID text 6\nID7=ID text 7\nID8=ID text 8\n\n\n"
            "Time             \tTS1\tTS2\tTS3\tURE\tUTR\tUAG\tATT\tHUM\tU32V\tU+12V\tU+9V\tU-12V\t"
            "U+5V\tU+3.3V\tU+5VSB\tCurr\tONP\tFAN\tON1\tHI1\tSW1\tSW2\n");
  const std::time_t when = 1700000000;  // 14.11.23 22:13:20 in UTC, the test's zone
  // One field per column of the header. Unlike the voltage view, the line has the humidity (45)
  // and gives the -12 V reading without a sign.
  EXPECT_EQ(LogLine(r, true, when),
            "14.11.23 22:13:20\t23.5\t-5.2\t41.0\t11.9\t27.8\t1.23\t12.5\t45\t28.0\t12.1\t9.0\t"
            "12.0\t5.0\t3.3\t5.0\t123\t1\t0\t0\t1\t0\t0\n");
  // Without a connection the readings are left out, even though r still holds some.
  EXPECT_EQ(LogLine(r, false, when), "14.11.23 22:13:20\tNO CONNECTION\n");
}

TEST(MonitorLog, AppendsWithCrLf) {
  QTemporaryDir dir;
  const QString path = dir.filePath("unit.log");
  ASSERT_TRUE(AppendLog(path, "a\tb\n\n"));
  ASSERT_TRUE(AppendLog(path, "c\n"));
  QFile file(path);
  // Opened without text mode, so the carriage returns reach the comparison.
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll().toStdString(), "a\tb\r\n\r\nc\r\n");

  // A missing folder is not created.
  EXPECT_FALSE(AppendLog(dir.filePath("missing/unit.log"), "x\n"));
  EXPECT_FALSE(AppendLog(QString(), "x\n"));
}

// A file that opened and did not take the line says why.
TEST(MonitorLog, AFullDiskLosesTheLineAndSaysWhy) {
  testfs::SmallTmpfs disk;
  ASSERT_FALSE(disk.path().empty()) << disk.error();
  ASSERT_TRUE(disk.Fill());
  const QString path = QString::fromStdString(disk.path() + "/unit.log");
  QString lost;
  EXPECT_FALSE(AppendLog(path, "a line\n", &lost));
  EXPECT_EQ(lost, QString::fromLocal8Bit(std::strerror(ENOSPC)));
}

// So does a file that cannot be opened. A read-only folder is written by root, so as root the log
// is written there by another user, in a child.
TEST(MonitorLog, AFileThatCannotBeOpenedSaysWhy) {
  QTemporaryDir dir;
  // An ordinary file where the path "plain/unit.log" needs a folder, which makes the open fail
  // with ENOTDIR.
  QFile(dir.filePath("plain")).open(QIODevice::WriteOnly);
  ASSERT_TRUE(QDir(dir.path()).mkdir("read-only"));
  const bool root = ::geteuid() == 0;
  if (root) {
    // A temporary folder admits only its owner, so the other user must own it to get inside. The
    // folder "read-only" still belongs to root, and its mode 0555 lets that user enter but not
    // write.
    ASSERT_EQ(::chown(QFile::encodeName(dir.path()).constData(), testuser::kOther, 0), 0);
  }
  ASSERT_EQ(::chmod(QFile::encodeName(dir.filePath("read-only")).constData(), 0555), 0);
  struct Case {
    const char* name;
    int error;
  };
  const Case cases[] = {
      {"missing/unit.log", ENOENT},
      {"plain/unit.log", ENOTDIR},
      {"read-only/unit.log", EACCES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 0 when the reason is the error's, 1 when written, 2 for another or no reason.
    const auto append = [&](const QString& path) {
      // The result goes back as a number because an expectation that failed in the child would not
      // reach this process.
      QString lost;
      if (AppendLog(path, "x\n", &lost)) return 1;
      return lost == QString::fromLocal8Bit(std::strerror(c.error)) ? 0 : 2;
    };
    // The child gets the bare name, which it resolves inside the folder handed to RunAs.
    EXPECT_EQ(root ? testuser::RunAs(testuser::kOther, QFile::encodeName(dir.path()).toStdString(),
                                     [&] { return append(c.name); })
                   : append(dir.filePath(c.name)),
              0);
  }
  EXPECT_FALSE(QFile::exists(dir.filePath("read-only/unit.log")));
  // An empty name fails without a reason, unlike the cases above.
  QString lost;
  EXPECT_FALSE(AppendLog(QString(), "x\n", &lost)) << "no name, no file";
  EXPECT_TRUE(lost.isEmpty());
}

}  // namespace
}  // namespace zemtor
