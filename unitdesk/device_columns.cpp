/*
 * Turns a device record into display texts and orders two such texts for sorting. The sort works
 * on the finished texts, not on the records, so the format written for a column and the parsing in
 * the comparison must change together. Columns holding numbers are compared by value, the others
 * byte by byte.
 */
#include "device_columns.h"

#include <compare>
#include <optional>

#include "shared/device_tables.h"
#include "shared/dotted.h"

namespace {

// The pointer leads into the record passed in, so it is valid no longer than that record and its
// address rows.
const IfAddressRow* ReportedRow(const DeviceRecord& record) {
  for (const IfAddressRow& row : record.addresses)
    if (row.address == record.info.device_ip) return &row;
  return nullptr;
}

// The bytes are printed in hex from the top, and the third is dropped when it is 0 or 0x30. So
// 0x01020300 gives "1.2.3", while 0x01023000 gives "1.2".
QString KernelVersionText(uint32_t v) {
  const unsigned b3 = v >> 24, b2 = (v >> 16) & 0xFF, b1 = (v >> 8) & 0xFF;
  if (b1 != 0 && b1 != 0x30) return QString::asprintf("%X.%X.%X", b3, b2, b1);
  return QString::asprintf("%X.%X", b3, b2);
}

int Sign(std::strong_ordering o) { return o < 0 ? -1 : o > 0 ? 1 : 0; }

// The AP ID ("0x" and hex digits) and the serial number (decimal) sort as numbers.
std::optional<qlonglong> NumberOf(int column, const QString& text) {
  bool ok = false;
  qlonglong n = column == kApIdColumn && text.startsWith("0x") ? text.mid(2).toLongLong(&ok, 16)
                                                               : text.toLongLong(&ok, 10);
  // An AP ID counts as a number only with its prefix: "0x1f" gives 31, while "N/A" or bare digits
  // give none.
  if (column == kApIdColumn && !text.startsWith("0x")) ok = false;
  return ok ? std::optional(n) : std::nullopt;
}

}  // namespace

QString DeviceAddressText(const DeviceRecord& record) {
  return ReportedRow(record) ? DottedText(record.info.reply_address) : QString();
}

QStringList DeviceColumnTexts(const DeviceRecord& r) {
  const bool programmable = r.programmable != 0;
  const IfAddressRow* reported = ReportedRow(r);
  const SettingRow* mode = FindByValue(OpModeTable, r.environment_mode);
  QStringList t;
  // The texts must follow the order of DeviceColumn, since they are placed by position. The name
  // fields are fixed arrays that may be full without a terminating zero, hence the bounded
  // lengths.
  t << QString::fromLatin1(r.model_name, qstrnlen(r.model_name, sizeof r.model_name))
    << QString::fromLatin1(r.module_name, qstrnlen(r.module_name, sizeof r.module_name))
    << DeviceAddressText(r)
    << (reported ? QString::fromLatin1(reported->netmask_text, qstrnlen(reported->netmask_text, 16))
                 : QString())
    << QString::fromLatin1(r.ap_info.name, qstrnlen(r.ap_info.name, sizeof r.ap_info.name))
    << (r.info.ap_id == 0 || !programmable ? QString("N/A")
                                           : QString::asprintf("0x%x", r.info.ap_id))
    << (programmable
            ? QString::asprintf("%x.%x", r.ap_info.version >> 24, (r.ap_info.version >> 16) & 0xFF)
            : QString("N/A"))
    << KernelVersionText(r.kernel_info.version) << MacText(r.info.mac)
    << QString::asprintf("%d", static_cast<int>(r.kernel_info.serial_number))
    << (programmable && mode ? QString::fromLatin1(mode->text) : QString());
  return t;
}

int CompareColumnTexts(int column, const QString& a, const QString& b) {
  if (column == kApIdColumn || column == kSerialNoColumn) {
    // A text that is no number ("N/A") sorts before every number, like an empty one.
    std::optional<qlonglong> x = NumberOf(column, a), y = NumberOf(column, b);
    // By value "0x9" comes before "0x10", as 9 is less than 16; as plain text the order would be
    // reversed.
    if (x && y) return Sign(*x <=> *y);
    // Exactly one text is a number here, and it sorts after the other. When neither is, the byte
    // comparison below decides.
    if (x || y) return x ? 1 : -1;
  }
  // Bytewise, unsigned; an empty text sorts first.
  QByteArray x = a.toLatin1(), y = b.toLatin1();
  // The casts matter for Latin-1 bytes above 0x7F, which would be negative as signed char and sort
  // before ASCII.
  return Sign(std::lexicographical_compare_three_way(
      reinterpret_cast<const unsigned char*>(x.constData()),
      reinterpret_cast<const unsigned char*>(x.constData()) + x.size(),
      reinterpret_cast<const unsigned char*>(y.constData()),
      reinterpret_cast<const unsigned char*>(y.constData()) + y.size()));
}
