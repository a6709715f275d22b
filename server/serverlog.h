#pragma once

#include <QString>

// One line on standard error, with the time. Safe from any thread. Callers never pass a
// password, a token or a request's arguments.
void serverLog(const QString &line);
