/*
 * Keeps one HostContext for the whole process, built on first use; setHostContext replaces it
 * whole, and until then the getters return the struct's defaults.
 */
#include "hostcontext.h"

namespace {
HostContext &current()
{
    static HostContext context;
    return context;
}
} // namespace

void setHostContext(const HostContext &context)
{
    current() = context;
}

const HostContext &hostContext()
{
    return current();
}

QString FiliProc()
{
    return current().filiProc;
}

QString NomeFiliProc()
{
    return current().nomeFiliProc;
}

bool ModuFili()
{
    return current().moduFili;
}

QString WebURL()
{
    return current().webUrl;
}

int WebPort()
{
    return current().webPort;
}
