#pragma once

#include <QString>

// What the host tells its modules: the current branch, whether it is fixed for the module,
// and where the application server is.
struct HostContext
{
    QString filiProc;
    QString nomeFiliProc;
    bool moduFili = false;
    QString webUrl = QStringLiteral("127.0.0.1");
    int webPort = 0;
    int webTimeoutMs = 30000; // time limit of one call to the application server
};

void setHostContext(const HostContext &context);
const HostContext &hostContext();

QString FiliProc();
QString NomeFiliProc();
bool ModuFili();
QString WebURL();
int WebPort();
