// The one message function of the kit's programs, in place of the platform's message box. Tests
// and batch modes replace the sink, so that no modal box ever blocks them.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace ui {

enum class Icon { None, Information, Warning, Error, Question };
enum class Buttons { Ok, OkCancel, YesNo, YesNoCancel };
enum class Answer { Ok, Cancel, Yes, No };

struct Message {
  QString text;
  QString caption;
  Icon icon = Icon::None;
  Buttons buttons = Buttons::Ok;
};

using MessageSink = std::function<Answer(const Message&)>;

// Shows the message modally (or hands it to the sink) and returns the button pressed.
Answer ShowMessage(QWidget* owner, const QString& text, const QString& caption,
                   Icon icon = Icon::None, Buttons buttons = Buttons::Ok);

// Replaces the sink; an empty sink restores the message box. Returns the previous sink.
MessageSink SetMessageSink(MessageSink sink);

// A sink that writes "caption: text" to standard error and answers the first button.
MessageSink StderrSink();

}  // namespace ui
