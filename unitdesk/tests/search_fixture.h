// A main window in the private test network with simulated modules.
#pragma once

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QToolBar>
#include <QTreeWidget>
#include <memory>

#include "board_inf_dlg.h"
#include "cfglink.h"
#include "gui_support.h"
#include "ip_search_dlg.h"
#include "manager.h"
#include "shared/dotted.h"
#include "sim_modules.h"

class SearchFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(net_.ok()) << net_.error();
    sim_ = std::make_unique<modsim::Simulator>(net_.NamespaceFd(testnet::Side::kSim));
    ASSERT_TRUE(sim_->ok()) << sim_->error();
    ServePayloads(*sim_);
    manager_ = std::make_unique<TFManager>();
  }
  void TearDown() override {
    manager_.reset();
    sim_.reset();
    EXPECT_EQ(AttachedCount(), 0) << "the window left handles attached";
  }

  // A module, with its MAC on the simulator's link: the library reaches a module found by
  // broadcast through a static neighbour entry to that MAC.
  int Add(const ModuleSetup& setup) {
    modsim::ModuleConfig config = MakeConfig(setup);
    EXPECT_FALSE(net_.AddModuleMac(config.mac.data()).empty());
    return sim_->AddModule(config);
  }

  static int AttachedCount() {
    int n = 0;
    // Free slots refuse the call; the search sets no progress callback that this would undo.
    for (DeviceHandle h = 0; h < DSC_MAX_HANDLES; ++h) n += dsc_LibSetProc(h, nullptr, 0) == DSC_OK;
    return n;
  }

  // A search command (Broadcast Search, or Search by IP of address) as the user gives it: a click
  // on its tool bar button, or on its item in the Search menu. True when a search went out and its
  // result is listed; a disabled command does nothing.
  bool SearchFrom(QAction* command, bool tool_bar, uint32_t address = 0) {
    const size_t before = SearchRequests();
    std::shared_ptr<bool> armed;
    if (command == manager_->MSearchbyIP)
      armed = WhenModal<TIPSearchDlg>([address](TIPSearchDlg* dlg) {
        dlg->ipaddress->setText(DottedText(address));
        dlg->OKBtnClick();
      });
    if (tool_bar) {
      QWidget* button = manager_->findChild<QToolBar*>()->widgetForAction(command);
      EXPECT_NE(button, nullptr);
      if (button != nullptr) QTest::mouseClick(button, Qt::LeftButton);
    } else {
      QMenu* menu = manager_->menuBar()->actions().front()->menu();  // Search
      EXPECT_TRUE(menu->actions().contains(command));
      menu->popup(manager_->mapToGlobal(QPoint(0, 0)));
      QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(command).center());
      if (menu->isVisible()) menu->hide();
    }
    if (armed) *armed = false;
    return SearchRequests() > before && manager_->SearchDone() &&
           !manager_->BoardInfDlg->isVisible();
  }
  size_t SearchRequests() const {
    size_t n = 0;
    for (const modsim::Request& r : sim_->Requests()) n += !r.bytes.empty() && r.bytes[0] == 1;
    return n;
  }

  QTreeWidget* list() const { return manager_->ManListview; }
  QStringList RowTexts(int row) const {
    QStringList out;
    for (int c = 0; c < list()->columnCount(); ++c) out << list()->topLevelItem(row)->text(c);
    return out;
  }
  int RowOfName(const QString& name) const {
    for (int i = 0; i < list()->topLevelItemCount(); ++i)
      if (list()->topLevelItem(i)->text(1) == name) return i;
    return -1;
  }

  testnet::TestNetwork net_;
  std::unique_ptr<modsim::Simulator> sim_;
  std::unique_ptr<TFManager> manager_;
};
