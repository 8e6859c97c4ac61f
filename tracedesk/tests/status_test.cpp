// The status tree against a simulated module: what it shows, when it is rebuilt, and failures.
#include <QTreeWidget>

#include "console_fixture.h"

namespace {

class StatusTest : public ConsoleFixture {
 protected:
  QStringList Children(QTreeWidgetItem* node) const {
    QStringList out;
    for (int i = 0; i < node->childCount(); ++i) out << node->child(i)->text(0);
    return out;
  }
  QTreeWidget* tree() const { return form_->StatTreeView; }
};

modsim::SocketEntry Socket(uint8_t state, uint16_t port) {
  modsim::SocketEntry s;
  s.remote = testnet::Ipv4(10, 77, 0, 1);
  s.local = testnet::InsideAddress(0);
  s.remote_port = 40000;
  s.local_port = port;
  s.type = 1;
  s.state = state;
  return s;
}

TEST_F(StatusTest, ShowsSocketsAndPortsAndRefreshesInPlace) {
  MessageLog messages;
  modsim::ModuleConfig config = KnownModule(1, testnet::InsideAddress(0));
  config.settings.sockets = {Socket(4, 8000)};
  config.settings.ports[0].counters = {0, 0, 12, 34};
  config.settings.ports[0].line_status = 0x02;
  config.settings.kernel_flags = 0;
  config.settings.paged_netstat = 0;  // the plain socket list
  const int m = Add(config);
  ASSERT_TRUE(Open(testnet::InsideAddress(0)));
  ASSERT_TRUE(WaitFor([&] { return tree()->topLevelItemCount() == 2; }));
  QTreeWidgetItem* tcp = tree()->topLevelItem(0);
  ASSERT_EQ(tcp->childCount(), 1);
  EXPECT_EQ(Children(tcp->child(0)),
            QStringList({"Remote IP: 10.77.0.1", "Remote Port: 40000", "Local IP: 10.77.1.1",
                         "Local Port: 8000", "Socket Type: TCP", "Connect Status: ESTABLISHED"}));
  QTreeWidgetItem* port1 = tree()->topLevelItem(1)->child(0);
  EXPECT_EQ(Children(port1).mid(0, 4),
            QStringList({"TxCnt: 12", "RxCnt: 34", "Line Status", "Serial Port Type: RS-232"}));
  EXPECT_EQ(Children(port1->child(2)).first(), "RTS: On");
  EXPECT_EQ(Children(tree()->topLevelItem(1)->child(1)->child(2)).first(), "RTS: N/A");
  bool asked_plain = false;
  for (const modsim::Request& r : sim_->Requests()) asked_plain |= r.bytes[0] == 20;
  EXPECT_TRUE(asked_plain);

  // A state change rewrites the text in place: expanded nodes stay expanded.
  tcp->setExpanded(true);
  Change(m, [](modsim::Settings& s) {
    s.sockets[0].state = 7;
    s.ports[0].counters[2] = 99;
  });
  ASSERT_TRUE(WaitFor([&] {
    return tree()->topLevelItem(0)->child(0)->child(5)->text(0) == "Connect Status: CLOSE_WAIT";
  }, 5000));
  EXPECT_TRUE(tree()->topLevelItem(0)->isExpanded());
  EXPECT_EQ(tree()->topLevelItem(1)->child(0)->child(0)->text(0), "TxCnt: 99");

  // A socket opened: the tree is rebuilt.
  Change(m, [](modsim::Settings& s) { s.sockets.push_back(Socket(1, 502)); });
  ASSERT_TRUE(WaitFor([&] { return tree()->topLevelItem(0)->childCount() == 2; }, 5000));
  EXPECT_FALSE(tree()->topLevelItem(0)->isExpanded());
  EXPECT_TRUE(messages.Texts().isEmpty()) << messages.Texts().join("|").toStdString();
}

TEST_F(StatusTest, AFailedLineQueryStopsTheRefreshWithOneMessage) {
  MessageLog messages;
  Add(KnownModule(2, testnet::InsideAddress(1)));
  ASSERT_TRUE(Open(testnet::InsideAddress(1)));
  ASSERT_TRUE(WaitFor([&] { return tree()->topLevelItemCount() == 2 && form_->Idle(); }));
  // From now on the line status comes back too short for its query: refused at once.
  sim_->SetQueryHandler(53, [](modsim::Module& module, std::span<const uint8_t> request) {
    return std::optional(modsim::MakeReply(module.config, request, {}));
  });
  ASSERT_TRUE(WaitFor([&] { return !messages.messages.empty(); }, 5000));
  EXPECT_EQ(messages.Texts().first(),
            "IP: 10.77.1.2\nGet serial line status fail! Error code: -1\nTVN firmware error. "
            "(code: -1)");
  EXPECT_FALSE(form_->StatTime->isActive());
  // The rest of the run went on: the lines of port 1 read "Off" for this period.
  ASSERT_TRUE(WaitFor([&] { return form_->Idle(); }));
  EXPECT_EQ(tree()->topLevelItem(1)->child(0)->child(2)->child(0)->text(0), "RTS: Off");
  EXPECT_EQ(tree()->topLevelItem(1)->child(1)->child(2)->child(0)->text(0), "RTS: N/A");
  WaitFor([] { return false; }, 1500);
  // One message per port, from the one run that failed; the timer stays off after it.
  EXPECT_EQ(messages.messages.size(), 2u) << messages.Texts().join("|").toStdString();
}

}  // namespace
