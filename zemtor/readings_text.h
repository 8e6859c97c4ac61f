// The texts made of the readings: the dialog's temperature and voltage views and the lines of the
// log file (with bare line feeds; the log writer turns them into CR LF).
#pragma once

#include <QString>
#include <ctime>
#include <string>

#include "readings.h"

namespace zemtor {

QString TemperatureText(const Readings& r);
QString VoltageText(const Readings& r);
QString IdentificationText(const Readings& r);

std::string LogHeader(const Readings& r);
// One line for a tick at the given local time; a failed tick logs no readings.
std::string LogLine(const Readings& r, bool ok, std::time_t when);

}  // namespace zemtor
