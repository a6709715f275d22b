#pragma once

#include "rotgeralbase/db/dbconnection.h"

#include <QString>

// Creating and dropping Firebird databases, which Qt's driver cannot do: through the server's
// own isql-fb (or the program named by ZEB_ISQL), the statement and its password fed on
// standard input so that they never show on a command line.
namespace zebdb {

// CREATE DATABASE with UTF8 as the default character set. Raises EDatabaseError.
void createFirebirdDatabase(const DbUrl &url, const QString &password);

// DROP DATABASE. Raises EDatabaseError.
void dropFirebirdDatabase(const DbUrl &url, const QString &password);

// The attachment name isql-fb takes: HOST[/PORT]:PATH.
QString firebirdAttachment(const DbUrl &url);

} // namespace zebdb
