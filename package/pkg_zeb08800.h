#pragma once

// The module's exported entries, with C linkage so the host finds them by their plain names.
// frmCancApurac and boIdCriado are the screen's own variables (screen/cli_zeb08800.h), exported
// from here with them.
extern "C" {
void IniProc();

// Load and unload, as the runtime-package convention asks.
void Initialize();
void Finalize();
const void *GetPackageInfoTable();
}
