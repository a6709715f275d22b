#pragma once

#include <QString>

// The secret a server and its callers may share. It is read from ZEB_APPSERVER_TOKEN, or from
// the file named by ZEB_APPSERVER_TOKEN_FILE, which must belong to the user and be readable by
// its owner only. It never appears in a log, a message or a command line.
namespace SharedToken {

// The token from the environment, or an empty text when none is set. On a variable set but
// empty, or a file that cannot be used, returns false and says why in `error` (never the token
// itself).
bool fromEnvironment(QString *token, QString *error);

// Compares two tokens in a time that does not depend on where they differ.
bool matches(const QString &expected, const QString &given);

} // namespace SharedToken
