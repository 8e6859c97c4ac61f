/*
 * Runs the monitor window: buttons and a timer hand jobs to one worker, which talks to the agent
 * over its link and gives back a closure that updates the dialog. A job works only on the link and
 * on values copied from the controls beforehand; widgets, readings_ and running_ are left to the
 * closure. Start resolves the address, then starts the timer and the first poll, while Get and Set
 * resolve the address again for themselves. Poll results pass through readings_, from which both
 * the views and the log lines are made. OnStop cancels the request in hand and clears running_,
 * and closing the dialog goes through it too.
 */
#include "zemtor_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QRegularExpression>
#include <ctime>
#include <limits>

#include "about_dlg.h"
#include "address_history.h"
#include "monitor_icons.h"
#include "monitor_log.h"
#include "monitor_settings.h"
#include "notice.h"
#include "readings_text.h"

using namespace zemtor;

namespace {

constexpr int kMinInterval = 10;  // ms; the timer never runs faster
constexpr int kMaxInterval = std::numeric_limits<int>::max();  // the longest the timer takes

// The view is returned without a parent; the layout it is added to gives it one.
QPlainTextEdit* ReadingView(int lines) {
  auto view = new QPlainTextEdit;
  view->setReadOnly(true);
  view->setLineWrapMode(QPlainTextEdit::NoWrap);
  // The texts line up their "=" columns with tabs; in a fixed font, stops every ten characters
  // put every label's tabs on the same column.
  view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  view->setTabStopDistance(10 * view->fontMetrics().horizontalAdvance(QLatin1Char('0')));
  // Room for the given number of lines plus 12 pixels: at a line spacing of 15, three lines give
  // 57.
  view->setMinimumHeight(view->fontMetrics().lineSpacing() * lines + 12);
  return view;
}

// The views take the texts with plain line feeds.
void ShowText(QPlainTextEdit* view, const QString& text) {
  // replace() edits in place, so it works on a copy of the const text.
  view->setPlainText(QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}

}  // namespace

// The controls must exist before the settings are filled in, and the worker comes last because it
// takes over the finished link.
CZemtorDlg::CZemtorDlg(const QString& ini_path, QWidget* parent)
    : QDialog(parent), ini_path_(ini_path) {
  setWindowTitle(QStringLiteral("Zemtor v2008U"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setWindowIcon(WindowIcon());
  BuildControls();

  const MonitorSettings settings = LoadSettings(ini_path_);
  address_->addItems(settings.history);
  if (address_->count() > 0) address_->setCurrentIndex(0);
  community_->setText(settings.community);
  agent_port_ = settings.port;
  interval_->setText(QStringLiteral("1000"));

  AgentLink link;
  link.remote_port = agent_port_;
  // A failure is only reported: the worker is still made, so the commands can use worker_ without
  // a null check.
  if (!OpenAgentLink(link)) ShowNotice(QStringLiteral("Couldn't open snmp"));
  worker_ = std::make_unique<AgentWorker>(this, std::move(link));
}

CZemtorDlg::~CZemtorDlg() = default;

// Most widgets are made without a parent; they become children of the dialog once their layouts
// are nested in the one set on it near the end. Button() relies on that, as it searches the
// dialog's children.
void CZemtorDlg::BuildControls() {
  address_ = new QComboBox;
  address_->setEditable(true);
  address_->setInsertPolicy(QComboBox::NoInsert);  // the history files addresses itself
  address_->lineEdit()->setMaxLength(int(kMaxLinkText));
  address_->setMinimumContentsLength(16);
  // No inline completion from the history: the address asked is the text the user typed.
  address_->setCompleter(nullptr);
  community_ = new QLineEdit;
  community_->setEchoMode(QLineEdit::Password);
  community_->setMaxLength(int(kMaxLinkText));
  community_->setMinimumWidth(community_->fontMetrics().averageCharWidth() * 14);
  interval_ = new QLineEdit;
  interval_->setFixedWidth(interval_->fontMetrics().averageCharWidth() * 10);

  auto start = new QPushButton(QStringLiteral("Start"));
  auto stop = new QPushButton(QStringLiteral("Stop"));
  auto exit = new QPushButton(QStringLiteral("Exit"));
  connect(start, &QPushButton::clicked, this, &CZemtorDlg::OnStart);
  connect(stop, &QPushButton::clicked, this, &CZemtorDlg::OnStop);
  // reject() ends in done(), which stops polling and saves the history.
  connect(exit, &QPushButton::clicked, this, &QDialog::reject);

  auto agent = new QGridLayout;
  agent->addWidget(new QLabel(QStringLiteral("Agent")), 0, 0);
  agent->addWidget(address_, 0, 1);
  agent->addWidget(new QLabel(QStringLiteral("Community")), 0, 2);
  agent->addWidget(community_, 0, 3);
  agent->addWidget(new QLabel(QStringLiteral("Interval (ms)")), 0, 4);
  agent->addWidget(interval_, 0, 5);
  agent->addWidget(start, 0, 6);
  agent->addWidget(stop, 0, 7);
  agent->addWidget(exit, 0, 8);
  agent->setColumnStretch(1, 2);
  agent->setColumnStretch(3, 1);

  identification_ = ReadingView(8);
  auto get = new QPushButton(QStringLiteral("Get"));
  connect(get, &QPushButton::clicked, this, &CZemtorDlg::OnGet);
  auto ident_group = new QGroupBox(QStringLiteral("Identification Information"));
  auto ident_layout = new QVBoxLayout(ident_group);
  ident_layout->addWidget(identification_);
  ident_layout->addWidget(get, 0, Qt::AlignRight);

  temperature_ = ReadingView(3);
  auto temp_group = new QGroupBox(QStringLiteral("Temperature"));
  (new QVBoxLayout(temp_group))->addWidget(temperature_);

  voltage_ = ReadingView(12);
  voltage_->setMinimumWidth(voltage_->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 44);
  // The order is that of the indices given to Readings::OutOfLimits, so entry i names the alarm
  // that alarms_[i] shows.
  static const char* const kAlarmNames[kAlarmCount] = {"U +32V", "U +12V", "U +9V",
                                                      "U -12V", "U +5V",  "U +3.3V"};
  auto alarm_column = new QVBoxLayout;
  alarm_column->addStretch();
  for (int i = 0; i < kAlarmCount; ++i) {
    alarms_[i] = new QCheckBox(QString::fromLatin1(kAlarmNames[i]));
    alarm_column->addWidget(alarms_[i]);
  }
  auto reset = new QPushButton(QStringLiteral("R"));
  connect(reset, &QPushButton::clicked, this, &CZemtorDlg::OnResetAlarms);
  alarm_column->addWidget(reset);
  alarm_column->addStretch();
  auto volt_group = new QGroupBox(QStringLiteral("Voltage"));
  auto volt_layout = new QHBoxLayout(volt_group);
  volt_layout->addWidget(voltage_, 1);
  volt_layout->addLayout(alarm_column);

  // The order is that of the polled objects from kFirstSwitch on: box i shows Switch(i), and OnSet
  // writes it to object kFirstSwitch + i.
  static const char* const kSwitchNames[kSwitchCount] = {"Radio",        "Fan", "Heater",
                                                        "RF Amplifier", "SW1", "SW2"};
  auto control_group = new QGroupBox(QStringLiteral("Control"));
  auto control_layout = new QHBoxLayout(control_group);
  for (int i = 0; i < kSwitchCount; ++i) {
    switches_[i] = new QCheckBox(QString::fromLatin1(kSwitchNames[i]));
    control_layout->addWidget(switches_[i]);
  }
  auto set = new QPushButton(QStringLiteral("Set"));
  connect(set, &QPushButton::clicked, this, &CZemtorDlg::OnSet);
  control_layout->addStretch();
  control_layout->addWidget(set);

  log_check_ = new QCheckBox(QStringLiteral("Log to file :"));
  log_file_ = new QLineEdit;
  log_lost_ = new QLabel;
  auto file_group = new QGroupBox(QStringLiteral("File"));
  auto file_layout = new QHBoxLayout(file_group);
  file_layout->addWidget(log_check_);
  file_layout->addWidget(log_file_, 1);
  file_layout->addWidget(log_lost_);

  auto left = new QVBoxLayout;
  left->addWidget(ident_group, 1);
  left->addWidget(temp_group);
  auto middle = new QHBoxLayout;
  middle->addLayout(left, 1);
  middle->addWidget(volt_group, 1);

  auto layout = new QVBoxLayout(this);
  layout->addLayout(agent);
  layout->addLayout(middle, 1);
  layout->addWidget(control_group);
  layout->addWidget(file_group);

  // The timer is only connected here; OnStart starts it with the interval entered.
  timer_ = new QTimer(this);
  connect(timer_, &QTimer::timeout, this, &CZemtorDlg::UpdateReadings);
}

// Finds a button by its exact caption, or gives nullptr when none has it.
QPushButton* CZemtorDlg::Button(const QString& caption) const {
  for (QPushButton* button : findChildren<QPushButton*>()) {
    if (button->text() == caption) return button;
  }
  return nullptr;
}

// Turns the text into a timer interval between kMinInterval and kMaxInterval. "250" gives 250;
// "5", "-3", "abc" and an empty field give 10.
int CZemtorDlg::PollInterval() const {
  const QString text = interval_->text().trimmed();
  bool ok = false;
  const qlonglong ms = text.toLongLong(&ok);
  // A number too large for the timer asks for the slowest rate it has, not the fastest.
  static const QRegularExpression kDigits(QStringLiteral("^\\+?[0-9]+$"));
  // "3000000000" fits a qlonglong but not the timer, so the first test catches it.
  // "99999999999999999999" does not even fit a qlonglong, so ok is false and the digit pattern
  // tells it from text that is no number.
  if ((ok && ms > kMaxInterval) || (!ok && kDigits.match(text).hasMatch())) return kMaxInterval;
  return ok && ms >= kMinInterval ? int(ms) : kMinInterval;
}

// Called on the UI thread before Run, so that the job carries its own copy and never reads a
// widget.
CZemtorDlg::Target CZemtorDlg::CurrentTarget() const {
  return Target{community_->text().left(int(kMaxLinkText)).toStdString(),
                address_->currentText().left(int(kMaxLinkText)).toStdString(), agent_port_};
}

// The link keeps the target after the job, and PollOnce polls whatever it holds. An address edited
// during polling therefore takes effect with the next Start, Get or Set, not with the next tick.
bool CZemtorDlg::Resolve(AgentLink& link, const Target& target) {
  link.community = target.community;
  link.peer_text = target.peer_text;
  link.remote_port = target.port;
  // An address that does not resolve sends nothing, neither to it nor to the one before.
  return ResolveAgent(link);
}

void CZemtorDlg::OnStart() {
  if (worker_->Applying()) return;
  // Cleared before the address is resolved, so a Start that fails leaves no old numbers behind.
  readings_.Clear(ClearMode::Numeric);
  const Target target = CurrentTarget();
  worker_->Run([this, target](AgentLink& link) -> AgentWorker::Apply {
    const bool resolved = Resolve(link, target);
    return [this, resolved, address = QString::fromStdString(target.peer_text)] {
      if (!resolved) {
        OnStop();  // the message was shown; polling ends as Stop leaves it
        return;
      }
      RememberAddress(*address_, address);
      // Must be set before the first result arrives, since ApplyTick drops results while it is
      // false.
      running_ = true;
      // The interval is read only here, so a change to the field during polling waits for the next
      // Start.
      timer_->start(PollInterval());
      SetLogControlsEnabled(false);
      log_lost_->clear();
      // The header goes out before PollOnce, so it stands above the first reading line.
      if (log_check_->isChecked()) WriteLog(LogHeader(readings_));
      PollOnce();  // this request is still in hand, so not through UpdateReadings
    };
  });
}

void CZemtorDlg::OnStop() {
  // Acts at once: the request in hand ends, and nothing of it or of any earlier one arrives.
  worker_->Cancel();
  running_ = false;
  timer_->stop();
  SetLogControlsEnabled(true);
}

void CZemtorDlg::UpdateReadings() {
  // A tick that finds a request in hand is dropped, not queued. At an interval of 1000 ms and an
  // answer after 2500 ms, the ticks at 1000 and 2000 pass unused and the one at 3000 polls again.
  if (!running_ || worker_->Busy()) return;
  PollOnce();
}

void CZemtorDlg::PollOnce() {
  // The job sets no target of its own and uses the link as the last Resolve left it.
  worker_->Run([this](AgentLink& link) -> AgentWorker::Apply {
    Polled polled = PollGroups(link, kTickGroups.data(), int(kTickGroups.size()));
    return [this, polled = std::move(polled)] { ApplyTick(polled); };
  });
}

void CZemtorDlg::ApplyTick(const Polled& polled) {
  if (!running_) return;
  // Stored first, because the views and the log line are both made from readings_.
  StoreReadings(polled.bindings);
  if (polled.ok) {
    ShowReadings();
  } else {
    ShowNoConnection();
  }
  // A failed poll is logged too, with its ok flag false.
  if (log_check_->isChecked()) WriteLog(LogLine(readings_, polled.ok, std::time(nullptr)));
}

// Sends one Get request per group, covering the run of kPolledObjects from first on: first 4 and
// count 3 ask for objects 4, 5 and 6. If the second of three groups fails, the result holds the
// first group's bindings and ok stays false.
CZemtorDlg::Polled CZemtorDlg::PollGroups(AgentLink& link, const ObjectGroup* groups, int count) {
  Polled polled;
  for (int g = 0; g < count; ++g) {
    auto request = CreatePdu(asn::kGetRequest);
    for (int i = groups[g].first; i < groups[g].first + groups[g].count; ++i) {
      AppendVarBind(*request, kPolledObjects[i].oid.data(), kPolledObjects[i].length);
    }
    const auto response = Transact(link, *request);
    // The first failure skips the rest; what the good groups brought is stored all the same.
    if (!response || response->error_status != 0) return polled;
    polled.bindings.insert(polled.bindings.end(), response->bindings.begin(),
                           response->bindings.end());
  }
  polled.ok = true;
  return polled;
}

void CZemtorDlg::StoreReadings(const std::vector<VarBind>& bindings) {
  for (const VarBind& binding : bindings) {
    const int index = FindPolledObject(binding);
    // Bindings that match no polled object are skipped, and a reading without a binding keeps its
    // earlier value.
    if (index >= 0) readings_.Store(index, binding);
  }
}

void CZemtorDlg::ShowReadings() {
  ShowText(temperature_, TemperatureText(readings_));
  ShowText(voltage_, VoltageText(readings_));
  // The boxes follow the agent, so one ticked but not yet sent with Set returns to the polled
  // state at the next good poll.
  for (int i = 0; i < kSwitchCount; ++i) switches_[i]->setChecked(readings_.Switch(i) != 0);
  // Alarms latch: a reading back within its limits leaves its box as it is.
  for (int i = 0; i < kAlarmCount; ++i) {
    if (readings_.OutOfLimits(i)) alarms_[i]->setChecked(true);
  }
}

void CZemtorDlg::ShowNoConnection() {
  ShowText(temperature_, QStringLiteral("NO CONNECTION"));
  ShowText(voltage_, QStringLiteral("NO CONNECTION"));
  for (QCheckBox* box : switches_) box->setChecked(false);
  // Latched alarms are dropped as well; after the connection returns, only readings then out of
  // limits tick their boxes again.
  for (QCheckBox* box : alarms_) box->setChecked(false);
}

void CZemtorDlg::OnGet() {
  if (worker_->Applying()) return;
  readings_.Clear(ClearMode::Identification);
  const Target target = CurrentTarget();
  worker_->Run([this, target](AgentLink& link) -> AgentWorker::Apply {
    const bool resolved = Resolve(link, target);
    // An address that does not resolve leaves an empty result. The closure still runs and shows
    // the text made from the cleared identification readings.
    Polled polled = resolved ? PollGroups(link, &kIdentGroup, 1) : Polled{};
    return [this, resolved, polled = std::move(polled),
            address = QString::fromStdString(target.peer_text)] {
      if (resolved) RememberAddress(*address_, address);
      StoreReadings(polled.bindings);
      ShowText(identification_, IdentificationText(readings_));
    };
  });
}

void CZemtorDlg::OnSet() {
  if (worker_->Applying()) return;
  std::array<int32_t, kSwitchCount> states{};
  for (int i = 0; i < kSwitchCount; ++i) {
    states[i] = switches_[i]->isChecked() ? 1 : 0;
    // readings_ takes the new states at once, before the agent has answered; the next poll that
    // brings the switches overwrites them with what the agent reports.
    readings_.value[kFirstSwitch + i] = states[i];
  }
  const Target target = CurrentTarget();
  worker_->Run([this, target, states](AgentLink& link) -> AgentWorker::Apply {
    // With no closure there is nothing to apply: the address is not added to the history and no
    // Set failure is shown.
    if (!Resolve(link, target)) return nullptr;
    auto request = CreatePdu(asn::kSetRequest);
    for (int i = 0; i < kSwitchCount; ++i) {
      const int index = kFirstSwitch + i;
      VarBind& binding =
          AppendVarBind(*request, kPolledObjects[index].oid.data(), kPolledObjects[index].length);
      SetIntegerValue(binding, states[i]);
    }
    const auto response = Transact(link, *request);
    QString failure;
    if (!response) {
      failure = QStringLiteral("Set failed: no answer from the agent");
    } else if (response->error_status != 0) {
      // The index is the agent's and counts from 1, so object 3 is switches_[2], the heater.
      failure = QStringLiteral("Set failed: the agent answered error status %1 for object %2")
                    .arg(response->error_status)
                    .arg(response->error_index);
    }
    return [this, failure, address = QString::fromStdString(target.peer_text)] {
      // Reached once the address has resolved, even if the agent did not answer or refused the
      // Set.
      RememberAddress(*address_, address);
      if (!failure.isEmpty()) ShowNotice(failure);
    };
  });
}

// Only the boxes are cleared, not the readings, so an alarm still out of limits is ticked again by
// the next good poll.
void CZemtorDlg::OnResetAlarms() {
  for (QCheckBox* box : alarms_) box->setChecked(false);
}

void CZemtorDlg::WriteLog(const std::string& text) {
  QString lost;
  // Returns when the text was written, and also when AppendLog fails without giving a reason. The
  // label keeps the first reason until OnStart clears it.
  if (AppendLog(log_file_->text(), text, &lost) || lost.isEmpty()) return;
  // Said once: the lines after it are lost the same way, and polling goes on.
  if (log_lost_->text().isEmpty()) log_lost_->setText(QStringLiteral("Log not written: ") + lost);
}

// Off while polling, so the user cannot change the log file or the choice to log in the middle of
// a run.
void CZemtorDlg::SetLogControlsEnabled(bool enabled) {
  log_check_->setEnabled(enabled);
  log_file_->setEnabled(enabled);
}

void CZemtorDlg::done(int result) {
  // Exit acts at once, as Stop does.
  OnStop();
  // The history is taken from the address box while the dialog still exists, whether it was
  // accepted or rejected.
  SaveHistory(ini_path_, HistoryItems(*address_));
  QDialog::done(result);
}

void CZemtorDlg::keyPressEvent(QKeyEvent* event) {
  // Enter ends the dialog like Exit, unless a focused button takes it.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // Returns without calling the base class, because QDialog would look for a default button and
    // click it.
    accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void CZemtorDlg::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  menu.addAction(QStringLiteral("&About Zemtor..."), this, [this] { CAboutDlg(this).exec(); });
  menu.exec(event->globalPos());
}

void CZemtorDlg::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  // tray_ doubles as the flag that the window is already in the tray, so a further state change
  // does not make a second icon.
  if (event->type() != QEvent::WindowStateChange || !isMinimized() || tray_) return;
  // Without a notification area a hidden window could not be brought back.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
  tray_ = new QSystemTrayIcon(TrayIcon(), this);
  tray_->setToolTip(QStringLiteral("Zemtor Monitor"));
  connect(tray_, &QSystemTrayIcon::activated, this, &CZemtorDlg::OnTrayNotify);
  tray_->show();
  // Hiding waits for the event loop, so the window is not hidden in the middle of its own state
  // change.
  QTimer::singleShot(0, this, &QWidget::hide);
}

void CZemtorDlg::OnTrayNotify(QSystemTrayIcon::ActivationReason reason) {
  // Only a plain click or a request for the context menu brings the window back; other
  // activations, such as a middle click, are ignored.
  if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::Context) return;
  showNormal();
  raise();
  activateWindow();
  tray_->hide();
  // This runs inside a signal of the icon itself, so it is deleted later rather than at once.
  // Clearing tray_ lets the next minimize make a new icon.
  tray_->deleteLater();
  tray_ = nullptr;
}
