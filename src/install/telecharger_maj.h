#pragma once

#include <QString>

class GardeKorvane;
class VueMaj;

namespace platform {
class Transfer;
}

// Downloads through the transfer (with the connection settings of the check), backs up,
// extracts, checks dates, cleans up, reports and ends the program, showing its steps on the
// view. A run-time error (platform::RuntimeError) passes to the caller. `garde`, when Korvane's
// window was asked to close, is told how the update ended; null in USB-key mode.
void TelechargerMAJ(VueMaj& vue, platform::Transfer& inet, const QString& CheminKRV,
                    const QString& VersionSite, GardeKorvane* garde);
