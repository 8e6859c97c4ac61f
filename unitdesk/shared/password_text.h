// The password prompts' check of the entered text, shared by the device manager and the console,
// and by the configuration's new password.
#pragma once

class QString;
class QWidget;

// A module's password is bytes: a character without a Latin-1 byte would be sent as "?" (or be
// dropped) and the login would fail as a wrong password. The refusal's text for such a text, null
// for one that can be sent.
const char* PasswordTextFailure(const QString& text);

// False, after the refusal's message (owner: parent), for a text that PasswordTextFailure refuses.
bool PasswordTextAccepted(QWidget* parent, const QString& text);
