/*
 * Formats stored readings as text, for the dialog's views with labels and CR LF, and for the log
 * as tab-separated columns. Both sides scale the raw integers with the same divisors at the moment
 * of formatting, so the Readings object keeps the reported units. The log's header and its lines
 * are built separately and agree only through their column order.
 */
#include "readings_text.h"

#include <QStringList>

namespace zemtor {
namespace {

// QString::asprintf formats numbers in the C locale whatever the user's locale is, so the log
// keeps its decimal points.
std::string Format(const QString& text) { return text.toStdString(); }

// The double divisor keeps the fraction: a reading of 2350 with divisor 100 gives 23.5, where
// integer division would give 23.
double Scaled(const Readings& r, int index, double divisor) { return r.value[index] / divisor; }

}  // namespace

QString TemperatureText(const Readings& r) {
  return QString::asprintf(
      "Temperature Sensor 1\t= %.1f deg\r\nTemperature Sensor 2\t= %.1f deg\r\n"
      "Temperature Sensor 3\t= %.1f deg",
      Scaled(r, 12, 100), Scaled(r, 13, 100), Scaled(r, 14, 100));
}

// U -12V is stored as a positive number and gets its sign here. The total current goes out
// unscaled because Store has already divided it by 10. Reading 19 has no line in this view; it
// appears only in the log.
QString VoltageText(const Readings& r) {
  return QString::asprintf(
      "Ureceiver\t\t\t= %.1f V\r\nUtransmitter\t\t= %.1f V\r\nVoltage AGC\t\t= %.2f V\r\n"
      "Attenuation\t\t= %.1f dB\r\n\r\nU +32V\t\t\t= %.1f V\r\nU +12V\t\t\t= %.1f V\r\n"
      "U +9V\t\t\t= %.1f V\r\nU -12V\t\t\t= %.1f V\r\nU +5V\t\t\t= %.1f V\r\n"
      "U +3.3V\t\t\t= %.1f V\r\nU +5VSB\t\t\t= %.1f V\r\nTotal Consumtion\t\t= %d mA",
      Scaled(r, 15, 1000), Scaled(r, 16, 1000), Scaled(r, 17, 1000), Scaled(r, 18, 10),
      Scaled(r, 20, 1000), Scaled(r, 21, 1000), Scaled(r, 22, 1000), -Scaled(r, 23, 1000),
      Scaled(r, 24, 1000), Scaled(r, 25, 1000), Scaled(r, 26, 1000), r.value[kTotalCurrent]);
}

// The separator stands between texts, so eight empty texts still give seven line breaks and each
// ID keeps its row.
QString IdentificationText(const Readings& r) {
  QStringList lines;
  for (const std::string& text : r.ident) lines << QString::fromStdString(text);
  return lines.join(QStringLiteral("\r\n"));
}

// The column names must stay in the order in which LogLine writes its values: 22 readings after
// the time.
std::string LogHeader(const Readings& r) {
  std::string header;
  for (int i = 0; i < kIdentCount; ++i) {
    header += "ID" + std::to_string(i + 1) + "=" + r.ident[i] + "\n";
  }
  return header +
         "\n\nTime             \tTS1\tTS2\tTS3\tURE\tUTR\tUAG\tATT\tHUM\tU32V\tU+12V\tU+9V\t"
         "U-12V\tU+5V\tU+3.3V\tU+5VSB\tCurr\tONP\tFAN\tON1\tHI1\tSW1\tSW2\n";
}

std::string LogLine(const Readings& r, bool ok, std::time_t when) {
  std::tm local{};
  ::localtime_r(&when, &local);
  // The stamp takes 17 characters, a tab and the terminating NUL, well within 32 bytes.
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%d.%m.%y %H:%M:%S\t", &local);
  std::string line = stamp;
  // A failed tick keeps its time stamp but leaves out the readings, which would otherwise look
  // like measured values.
  if (!ok) return line + "NO CONNECTION\n";
  line += Format(QString::asprintf("%.1f\t%.1f\t%.1f\t", Scaled(r, 12, 100), Scaled(r, 13, 100),
                                   Scaled(r, 14, 100)));
  // Reading 23, U -12V, is logged without the minus sign that VoltageText adds. Reading 19 is
  // written as a plain integer.
  line += Format(QString::asprintf(
      "%.1f\t%.1f\t%.2f\t%.1f\t%d\t%.1f\t%.1f\t%.1f\t%.1f\t%.1f\t%.1f\t%.1f\t%d\t",
      Scaled(r, 15, 1000), Scaled(r, 16, 1000), Scaled(r, 17, 1000), Scaled(r, 18, 10),
      r.value[19], Scaled(r, 20, 1000), Scaled(r, 21, 1000), Scaled(r, 22, 1000),
      Scaled(r, 23, 1000), Scaled(r, 24, 1000), Scaled(r, 25, 1000), Scaled(r, 26, 1000),
      r.value[kTotalCurrent]));
  line += Format(QString::asprintf("%d\t%d\t%d\t%d\t%d\t%d\n", r.Switch(0), r.Switch(1),
                                   r.Switch(2), r.Switch(3), r.Switch(4), r.Switch(5)));
  return line;
}

}  // namespace zemtor
