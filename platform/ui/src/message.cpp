/*
 * Sends each message either to a replaceable process-wide sink or, when none is set, to a modal
 * QMessageBox, and maps the outcome to an Answer. ShowMessage makes that choice; SetMessageSink
 * changes it for later calls. One mutex guards the shared sink, so one thread may swap it while
 * another reads it.
 */
#include "ui/message.h"

#include <QMessageBox>
#include <cstdio>
#include <mutex>

namespace ui {
namespace {

std::mutex g_sink_mutex;
MessageSink g_sink;

// Yes for YesNo and YesNoCancel, so an unattended run takes the affirmative path.
Answer FirstAnswer(Buttons buttons) {
  return buttons == Buttons::Ok || buttons == Buttons::OkCancel ? Answer::Ok : Answer::Yes;
}

Answer ShowBox(QWidget* owner, const Message& m) {
  QMessageBox box(owner);
  box.setWindowTitle(m.caption);
  // Texts may carry a module's own bytes (names, addresses): never read as markup.
  box.setTextFormat(Qt::PlainText);
  box.setText(m.text);
  switch (m.icon) {
    case Icon::None: box.setIcon(QMessageBox::NoIcon); break;
    case Icon::Information: box.setIcon(QMessageBox::Information); break;
    case Icon::Warning: box.setIcon(QMessageBox::Warning); break;
    case Icon::Error: box.setIcon(QMessageBox::Critical); break;
    case Icon::Question: box.setIcon(QMessageBox::Question); break;
  }
  switch (m.buttons) {
    case Buttons::Ok: box.setStandardButtons(QMessageBox::Ok); break;
    case Buttons::OkCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case Buttons::YesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    case Buttons::YesNoCancel:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
      break;
  }
  switch (box.exec()) {
    case QMessageBox::Yes: return Answer::Yes;
    case QMessageBox::No: return Answer::No;
    case QMessageBox::Cancel: return Answer::Cancel;
    default: return Answer::Ok;
  }
}

}  // namespace

Answer ShowMessage(QWidget* owner, const QString& text, const QString& caption, Icon icon,
                   Buttons buttons) {
  Message m{text, caption, icon, buttons};
  MessageSink sink;
  {
    // Only the copy is made under the lock. The mutex is not recursive, so a sink that itself
    // calls ShowMessage or SetMessageSink would otherwise deadlock.
    std::lock_guard lock(g_sink_mutex);
    sink = g_sink;
  }
  return sink ? sink(m) : ShowBox(owner, m);
}

MessageSink SetMessageSink(MessageSink sink) {
  std::lock_guard lock(g_sink_mutex);
  // After the swap the parameter holds the previous sink, ready to be handed back.
  std::swap(sink, g_sink);
  return sink;
}

MessageSink StderrSink() {
  return [](const Message& m) {
    QByteArray line = (m.caption.isEmpty() ? m.text : m.caption + ": " + m.text).toLocal8Bit();
    std::fprintf(stderr, "%s\n", line.constData());
    return FirstAnswer(m.buttons);
  };
}

}  // namespace ui
