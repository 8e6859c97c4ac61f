#include "device_run.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QEventLoop>
#include <QWidget>
#include <new>
#include <system_error>

#include "ui/message.h"
#include "ui/ui_thread.h"

// Drops the user's input to one window while a run goes on. Dialogs of their own (prompts,
// messages, a progress dialog with its Stop button) still take input, also when their parent is
// the held window; its menus do not.
class DeviceRun::InputHold : public QObject {
 public:
  explicit InputHold(QWidget* held) : held_(held) { qApp->installEventFilter(this); }
  ~InputHold() override { qApp->removeEventFilter(this); }

 private:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Close:
        if (!Held(watched)) return false;
        event->ignore();  // a filtered close event still counts as accepted
        return true;
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::Wheel:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::Shortcut:
      case QEvent::ShortcutOverride:
      case QEvent::ContextMenu:
      case QEvent::TouchBegin:
      case QEvent::TabletPress:
        return Held(watched);
      default:
        return false;
    }
  }

  // watched is the held window, or lies in it (menus and actions included).
  bool Held(QObject* watched) const {
    for (QObject* o = watched; o != nullptr; o = o->parent()) {
      if (o == held_) return true;
      auto* widget = qobject_cast<QWidget*>(o);
      if (widget != nullptr && widget->isWindow() && qobject_cast<QDialog*>(widget) != nullptr)
        return false;
    }
    return false;
  }

  QPointer<QWidget> held_;
};

DeviceRun::DeviceRun(ui::UiInvoker& ui) : ui_(ui), alive_(std::make_shared<int>(0)) {}

DeviceRun::~DeviceRun() {
  Stop();
  Join();
  hold_.reset();
}

bool DeviceRun::Start(QWidget* held, Work work, std::function<void()> done) {
  if (running_) return false;
  Join();
  stop_ = false;
  running_ = true;
  std::weak_ptr<int> alive = alive_;
  // No thread, or no memory for the hold or the thread: the start is undone as a whole.
  std::error_code failure;
  try {
    hold_ = std::make_unique<InputHold>(held);
    thread_ = std::thread([this, work = std::move(work), done = std::move(done), alive] {
      work(*this);
      // Its last step: the UI thread takes the end over (and joins this thread, which waits on
      // nothing any more).
      ui_.Post([this, done, alive] {
        if (alive.expired()) return;
        Join();
        hold_.reset();
        running_ = false;
        if (done) done();
      });
    });
    return true;
  } catch (const std::system_error& e) {
    failure = e.code();
  } catch (const std::bad_alloc&) {
    failure = std::make_error_code(std::errc::not_enough_memory);
  }
  hold_.reset();
  running_ = false;
  ui::ShowMessage(held, "Create thread fail! " + QString::fromLocal8Bit(failure.message()), "Error",
                  ui::Icon::Error);
  return false;
}

bool DeviceRun::Run(QWidget* held, Work work) {
  QEventLoop loop;
  if (!Start(held, std::move(work), [&loop] { loop.quit(); })) return false;
  loop.exec();
  return true;
}

void DeviceRun::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  stopped_.notify_all();
}

void DeviceRun::Join() {
  if (thread_.joinable()) thread_.join();
}

bool DeviceRun::OnUi(const std::function<void()>& fn) { return ui_.RunBlocking(fn); }

bool DeviceRun::Pause(std::chrono::milliseconds time) {
  std::unique_lock lock(mutex_);
  return !stopped_.wait_for(lock, time, [this] { return stop_.load(); });
}
