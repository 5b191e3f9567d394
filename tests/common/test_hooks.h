#pragma once

#include "system.h"

#include <QList>
#include <QString>
#include <QStringList>

// What the program asked of the system during a test. The test binaries' base hooks record
// here instead of ending the process, starting programs or opening plain message boxes;
// closing a window by title still goes to the real X server when there is one.
struct Recorded {
    struct Start {
        QString hostPath;
        platform::WindowStyle style;
    };
    QStringList endReasons;
    QList<Start> started;
    QStringList closedWindows;
    QStringList messageBoxes;  // "title|text"
    int beeps = 0;
};

Recorded& recorded();
// Clears the record and puts the base hooks back.
void resetRecorded();

// Installs the recording hooks as the base of every test (called by the tests' main).
void installTestHooks();
