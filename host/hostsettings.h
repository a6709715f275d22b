#pragma once

#include "net/rpcmessage.h"

#include <QString>
#include <QStringList>

// The host's settings: an INI file (zeb-host.ini) plus command-line overrides. Secrets never
// live here: the database password comes from the environment (see docs/settings.md).
struct HostSettings
{
    QString configFile;
    QString locale = QStringLiteral("pt_BR");
    QString branch;
    QString branchName;
    bool branchFixed = false;
    QString appServerHost = QStringLiteral("127.0.0.1");
    int appServerPort = Rpc::kDefaultPort;
    int appServerTimeoutSeconds = 30;
    QString databaseUrl;
    QString modulePath;
    bool open = false;
    QString screenshot;
    QString walkRoad; // folder for the pictures of the demonstration road

    // Reads the INI file and then the command line; returns false with a message on bad usage.
    static bool load(const QStringList &arguments, HostSettings *out, QString *error);
    static QString defaultConfigFile();
};
