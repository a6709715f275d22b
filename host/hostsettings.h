#pragma once

#include "rotgeralbase/net/rpcmessage.h"

#include <QString>
#include <QStringList>

class QCommandLineParser;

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

    // Reads the INI file and then the command line; returns false with a message on bad usage.
    // A program that runs the host's window for a purpose of its own (zeb-road) passes its own
    // parser, with its description and arguments; the host's start options (--open,
    // --screenshot) are not among its options then.
    static bool load(const QStringList &arguments, HostSettings *out, QString *error,
                     QCommandLineParser *caller = nullptr);
    static QString defaultConfigFile();
    // Puts the settings in force for the process, before any window: Qt's own texts in their
    // language and the host context the modules read.
    void apply() const;
};
