#pragma once

class TfrmCancApurac;

// The module's exported entries, with C linkage so the host finds them by their plain names.
extern "C" {
extern TfrmCancApurac *frmCancApurac; // the single instance of the screen
extern bool boIdCriado;               // true while an instance exists that may be reused

void IniProc();

// Load and unload, as the runtime-package convention asks.
void Initialize();
void Finalize();
const void *GetPackageInfoTable();
}

// Opens the screen, or brings the existing instance forward.
void CriaCancApurac();
