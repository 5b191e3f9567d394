#pragma once

#include <QString>

// Downloads, backs up, extracts, checks dates, cleans up, reports and ends the program.
// A run-time error (platform::RuntimeError) passes to the caller.
void TelechargerMAJ(const QString& CheminKRV, const QString& VersionSite);
