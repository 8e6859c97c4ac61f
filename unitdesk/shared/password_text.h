// The password prompts' check of the entered text, shared by the device manager and the console.
#pragma once

class QString;
class QWidget;

// A module's password is bytes: a character without a Latin-1 byte would be sent as "?" and the
// login would fail as a wrong password. False, after the refusal's message (owner: parent), for
// such a text.
bool PasswordTextAccepted(QWidget* parent, const QString& text);
