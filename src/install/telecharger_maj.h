#pragma once

#include <QString>

class VueMaj;

// Downloads, backs up, extracts, checks dates, cleans up, reports and ends the program, showing
// its steps on the view. A run-time error (platform::RuntimeError) passes to the caller.
void TelechargerMAJ(VueMaj& vue, const QString& CheminKRV, const QString& VersionSite);
