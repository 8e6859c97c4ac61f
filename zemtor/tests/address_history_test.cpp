/*
 * Checks how a typed address is filed in the history of an editable combo box. Each case fills a
 * fresh box, types a text, calls RememberAddress and compares the resulting list with the expected
 * one.
 */
#include "address_history.h"

#include <gtest/gtest.h>

#include <QComboBox>

namespace zemtor {
namespace {

struct HistoryCase {
  const char* what;
  QStringList before;
  QString typed;
  QStringList after;
};

TEST(AddressHistory, FilesTheTypedAddressAtTheTop) {
  const QStringList ten = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5",
                           "10.0.0.6", "10.0.0.7", "10.0.0.8", "10.0.0.9", "10.0.0.10"};
  const HistoryCase cases[] = {
      {"new address", {"a.example", "10.0.0.2"}, "10.0.0.9", {"10.0.0.9", "a.example", "10.0.0.2"}},
      {"already on top", {"10.0.0.2", "10.0.0.3"}, "10.0.0.2", {"10.0.0.2", "10.0.0.3"}},
      {"moves up", {"a", "b", "10.0.0.2"}, "10.0.0.2", {"10.0.0.2", "a", "b"}},
      {"a prefix replaces the entry it begins",
       {"10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.15"}, "10.0.0.1",
       {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}},
      {"case does not matter", {"x", "UNIT.LAN"}, "unit.lan", {"unit.lan", "x"}},
      {"the eleventh pushes the oldest out", ten, "192.168.1.1",
       QStringList{"192.168.1.1"} + ten.mid(0, 9)},
      {"empty text is not filed", {"a"}, "", {"a"}},
  };
  for (const auto& c : cases) {
    QComboBox combo;
    combo.setEditable(true);
    // With NoInsert the box adds nothing by itself, so a change in the list comes from
    // RememberAddress.
    combo.setInsertPolicy(QComboBox::NoInsert);
    combo.addItems(c.before);
    combo.setEditText(c.typed);
    RememberAddress(combo);
    EXPECT_EQ(HistoryItems(combo), c.after) << c.what;
    // Rearranging the items must not replace the text in the edit field, which is the address
    // about to be used.
    if (!c.typed.isEmpty()) {
      EXPECT_EQ(combo.currentText(), c.typed) << c.what;
    }
  }
}

}  // namespace
}  // namespace zemtor
