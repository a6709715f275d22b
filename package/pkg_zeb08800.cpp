// The module's exported entries and its load/unload.
#include "pkg_zeb08800.h"

#include "screen/cli_zeb08800.h"

namespace {

bool g_initialized = false;

struct PackageUnit
{
    const char *name;
};

struct PackageInfoTable
{
    const char *package;
    const char *requiredPackage;
    const PackageUnit *units;
    int unitCount;
};

const PackageUnit kUnits[] = {{"Pkg_Zeb08800"}, {"Cli_Zeb08800"}};
const PackageInfoTable kPackageInfo = {"Zeb08800", "RotGeral", kUnits, 2};

// The unit initialisations run when the library is loaded, whoever loads it.
struct LoadHook
{
    LoadHook() { Initialize(); }
    ~LoadHook() { Finalize(); }
} g_loadHook;

} // namespace

extern "C" {

void Initialize()
{
    if (g_initialized)
        return;
    g_initialized = true;
    boIdCriado = false;
}

void Finalize()
{
    if (!g_initialized)
        return;
    g_initialized = false;
    // The form belongs to the host's window, which releases it; only the references go.
    frmCancApurac = nullptr;
    boIdCriado = false;
}

const void *GetPackageInfoTable()
{
    return &kPackageInfo;
}

void IniProc()
{
    CriaCancApurac();
}

} // extern "C"
