// The Configuration command's login probe runs on a worker: a module that has gone no longer
// freezes the window, and the window takes no input until the probe has ended.
#include <QAction>
#include <QTest>
#include <QTimer>

#include "search_fixture.h"

using testnet::InsideAddress;

namespace {

class ProbeTest : public SearchFixture {};

TEST_F(ProbeTest, ASilentModuleLeavesTheWindowPaintedAndItsInputHeld) {
  const int gone = Add(SimModule(1, InsideAddress(0)).set(&ModuleSetup::name, "Gone"));
  Add(SimModule(2, InsideAddress(1)).set(&ModuleSetup::name, "Other"));
  manager_->MBroadcastClick();
  ASSERT_EQ(list()->topLevelItemCount(), 2);
  const int row = RowOfName("Gone");
  list()->topLevelItem(row)->setSelected(true);
  modsim::Behaviour silent;
  silent.silent = true;
  sim_->SetBehaviour(gone, silent);

  MessageLog log;
  int ticks = 0, disabled_ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    ++ticks;
    if (!manager_->DeviceRuns().Running()) return;
    manager_->RefreshMenuState();
    disabled_ticks += !manager_->MConfiguration->isEnabled() && !manager_->MBroadcast->isEnabled();
    QTest::keyClick(list(), Qt::Key_A, Qt::ControlModifier);  // select all, were it taken
  });
  timer.start(50);
  const auto started = std::chrono::steady_clock::now();
  manager_->MConfigurationClick();
  const auto took = std::chrono::steady_clock::now() - started;
  timer.stop();

  ASSERT_EQ(log.messages.size(), 1u) << log.Texts().join("|").toStdString();
  EXPECT_TRUE(log.messages[0].text.startsWith("IP: 10.77.1.1\nLogin fail! Error code:-2"))
      << log.messages[0].text.toStdString();
  // The UI thread served its timer all along the library's waits.
  const int expected = int(std::chrono::duration_cast<std::chrono::milliseconds>(took).count() / 50);
  EXPECT_GE(ticks, expected / 2) << "over " << expected;
  EXPECT_GE(disabled_ticks, expected / 2);
  EXPECT_EQ(list()->selectedItems().size(), 1) << "input reached the list during the probe";
  EXPECT_FALSE(manager_->DeviceRuns().Running());
  manager_->RefreshMenuState();
  EXPECT_TRUE(manager_->MConfiguration->isEnabled());
}

}  // namespace
