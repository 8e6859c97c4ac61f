/*
 * Reads a module's sockets, route count and serial ports in one run and turns that run into tree
 * nodes. ReadStatus makes the queries and touches no widget; ShowStatus takes the StatusRun it
 * returns and either builds the tree anew or rewrites its texts. Both ways use the same text
 * helpers and find nodes by position, so the order of the texts and of the two top nodes has to be
 * the same in a build and a refresh.
 */
#include "status_view.h"

#include <QStringList>
#include <QTreeWidget>

#include "console_tables.h"
#include "device_view.h"
#include "shared/dotted.h"

namespace {

constexpr int kReadNow = 0;  // mode of the per-port reads: the settings in use

QString Leaf(const char* label, const QString& value) {
  return QString::fromLatin1(label) + ": " + value;
}

QStringList SocketTexts(const NetstatEntry& s) {
  return {Leaf("Remote IP", DottedText(s.remote_ip)),
          Leaf("Remote Port", QString::number(s.remote_port)),
          Leaf("Local IP", DottedText(s.local_ip)),
          Leaf("Local Port", QString::number(s.local_port)),
          Leaf("Socket Type", s.type != 0 ? "TCP" : "UDP"),
          Leaf("Connect Status", ValueText(TcpStateTable, s.state))};
}

// Texts of a port node's children in order; the line leaves are the five children of the third.
QStringList PortTexts(const DeviceEntry& e, const PortStatus& p) {
  QStringList texts = {Leaf("TxCnt", QString::number(int32_t(p.counts.counters[2]))),
                       Leaf("RxCnt", QString::number(int32_t(p.counts.counters[3]))),
                       "Line Status"};
  texts += SerialSettingTexts(e.info.model_id, p.interface, p.ioctl, p.fifo);
  return texts;
}

// Index of "Line Status" in PortTexts, after TxCnt (0) and RxCnt (1); a text put before it moves
// this number.
constexpr int kLineStatusChild = 2;

void SetTexts(QTreeWidgetItem* node, const QStringList& texts) {
  // Stops at the shorter of the two: surplus texts are dropped and surplus nodes keep their old
  // text.
  for (int i = 0; i < texts.size() && i < node->childCount(); ++i)
    node->child(i)->setText(0, texts[i]);
}

QTreeWidgetItem* AddNode(QTreeWidgetItem* parent, const QString& text) {
  return new QTreeWidgetItem(parent, QStringList{text});
}

void AddChildren(QTreeWidgetItem* node, const QStringList& texts) {
  for (const QString& t : texts) AddNode(node, t);
}

}  // namespace

QStringList LineTexts(const DeviceEntry& e, int port, uint8_t line) {
  // port counts from 1, the interface array from 0.
  const bool none = port == e.serial_ports || e.serial_interfaces[size_t(port - 1)] != 0;
  QStringList out;
  // The bits follow the order of kLabels: 0x13 has bits 0, 1 and 4 set, so RTS, DTR and CTS are
  // On, DSR and DCD Off.
  for (int bit : {1, 0, 4, 5, 7}) out << (none ? "N/A" : (line >> bit) & 1 ? "On" : "Off");
  static const char* const kLabels[] = {"RTS", "DTR", "CTS", "DSR", "DCD"};
  for (int i = 0; i < 5; ++i) out[i] = Leaf(kLabels[i], out[i]);
  return out;
}

StatusRun ReadStatus(const DeviceEntry& e, bool rebuild, int known_sockets, int known_routes,
                     const std::function<void(const StatusFailure&)>& report) {
  StatusRun run;
  run.rebuild = rebuild;
  auto fail = [&](const char* prefix, int code, bool with_address, bool stops_timer) {
    report({{prefix, code}, with_address, stops_timer});
  };

  std::vector<NetstatEntry> sockets(kMaxSockets);
  int count = 0;
  int r = e.kernel_info.paged_netstat != 0
              ? dsc_GetNetstat_ex(e.handle, kMaxSockets, &count, sockets.data())
              : dsc_GetNetstat(e.handle, kMaxSockets, &count, sockets.data());
  if (r != DSC_OK) {
    // sockets_read stays false, so ShowStatus leaves an empty tree after a fill and changes
    // nothing after a refresh.
    fail("Get net status fail! Error code: ", r, true, true);
    return run;
  }
  // The reported count is held to the buffer: 300 gives 256 and -1 gives 0, so resize only
  // shrinks.
  sockets.resize(size_t(std::clamp(count, 0, kMaxSockets)));
  run.sockets = std::move(sockets);
  run.sockets_read = true;

  auto read_routes = [&] {
    RouteEntry routes[kMaxRoutes];
    int route_count = 0;
    int rr = dsc_GetRouting(e.handle, &route_count, routes);
    if (rr != DSC_OK) {
      fail("Get routing table fail! Error code: ", rr, true, true);
      return false;
    }
    // Only the number of routes goes into the run; the entries are dropped.
    run.route_count = route_count;
    return true;
  };

  // A refresh needs both counts before the ports, as they decide whether it becomes a rebuild:
  // with 5 sockets and 3 routes known, reading 5 and 4 sets run.rebuild.
  if (!rebuild) {
    if (!read_routes()) return run;
    run.rebuild = int(run.sockets.size()) != known_sockets || *run.route_count != known_routes;
  }

  for (int p = 1; p <= e.serial_ports; ++p) {
    PortStatus s;
    SerialLineStatus line{};
    if ((r = dsc_GetSerialDataCount(e.handle, p, &s.counts)) != DSC_OK) {
      fail("Get serial data count fail! Error code: ", r, true, true);
      return run;
    }
    if ((r = dsc_GetSerialLineStatus(e.handle, p, &line)) != DSC_OK) {
      fail("Get serial line status fail! Error code: ", r, true, true);
      // A fill stops here; a refresh shows the lines off for this period.
      if (run.rebuild) return run;
      line.bits = 0;
    }
    s.line = line.bits;
    if ((r = dsc_GetSerialInterface(e.handle, p, kReadNow, &s.interface)) != DSC_OK) {
      // This failure and the next end the run but do not ask for the timer to stop.
      fail("Get IfConfig fail! Error code: ", r, false, false);
      return run;
    }
    // If the first call fails the second is not made; r holds the code of the one that failed, and
    // both share one message.
    if ((r = dsc_GetSerialIOCtl(e.handle, p, kReadNow, &s.ioctl)) != DSC_OK ||
        (r = dsc_GetSerialFIFO(e.handle, p, kReadNow, &s.fifo)) != DSC_OK) {
      fail("Get serial IOCtl fail! Error code: ", r, false, false);
      return run;
    }
    // Reached only when the port's settings were read, so ports[k] is port k + 1 without gaps.
    run.ports.push_back(s);
  }

  // Tests the parameter, not run.rebuild: a refresh that became a rebuild has already read the
  // routes.
  if (rebuild && !read_routes()) return run;
  run.complete = true;
  return run;
}

void ShowStatus(QTreeWidget* tree, const StatusRun& run, const DeviceEntry& e) {
  if (run.rebuild) {
    tree->clear();
    if (!run.sockets_read) return;
    auto* tcp = new QTreeWidgetItem(tree, QStringList{"TCP/IP"});
    for (size_t i = 0; i < run.sockets.size(); ++i)
      AddChildren(AddNode(tcp, QString("Socket%1").arg(i + 1)), SocketTexts(run.sockets[i]));
    auto* serial = new QTreeWidgetItem(tree, QStringList{"Serial"});
    for (size_t k = 0; k < run.ports.size(); ++k) {
      const int port = int(k + 1);
      auto* node = AddNode(serial, QString("Port%1").arg(port));
      AddChildren(node, PortTexts(e, run.ports[k]));
      AddChildren(node->child(kLineStatusChild), LineTexts(e, port, run.ports[k].line));
    }
    return;
  }
  // Without the two top nodes of an earlier build there is nothing to rewrite.
  if (tree->topLevelItemCount() < 2) return;
  QTreeWidgetItem* tcp = tree->topLevelItem(0);
  for (int i = 0; i < tcp->childCount() && i < int(run.sockets.size()); ++i)
    SetTexts(tcp->child(i), SocketTexts(run.sockets[size_t(i)]));
  QTreeWidgetItem* serial = tree->topLevelItem(1);
  // A run cut short holds fewer ports; the nodes beyond them keep their earlier texts.
  for (int k = 0; k < serial->childCount() && k < int(run.ports.size()); ++k) {
    QTreeWidgetItem* node = serial->child(k);
    SetTexts(node, PortTexts(e, run.ports[size_t(k)]));
    if (node->childCount() > kLineStatusChild)
      SetTexts(node->child(kLineStatusChild), LineTexts(e, k + 1, run.ports[size_t(k)].line));
  }
}
