#pragma once

#include <QString>

class GardeKorvane;
class VueMaj;
struct ValeursRun;

namespace platform {
class Transfer;
}

// Downloads through the transfer (with the connection settings of the check), backs up,
// extracts, checks dates, cleans up, reports and ends the program, showing its steps on the
// view. Korvane's executable and the version it installs are the ones given; the other values
// come from the run. A run-time error (platform::RuntimeError) passes to the caller. `garde`, when
// Korvane's window was asked to close, is told how the update ended; null in USB-key mode.
void TelechargerMAJ(VueMaj& vue, ValeursRun& run, platform::Transfer& inet,
                    const QString& CheminKRV, const QString& VersionSite, GardeKorvane* garde);
