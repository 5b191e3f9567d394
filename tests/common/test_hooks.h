#pragma once

#include "system.h"

#include <QList>
#include <QString>
#include <QStringList>

// What the program asked of the system during a test. The test binaries' base hooks record
// here instead of ending the process, starting programs or ringing the bell; closing a window
// by title still goes to the real X server when there is one. The binaries with windows also
// record the notice box's plain message boxes here instead of showing them.
struct Recorded {
    struct Start {
        QString hostPath;
        platform::WindowStyle style;
    };
    QStringList endReasons;
    QList<Start> started;
    QStringList closedWindows;
    QStringList messageBoxes; // "title|text"
    int beeps = 0;
};

Recorded& recorded();
// Clears the record and puts the base hooks back.
void resetRecorded();

// Installs the recording platform hooks as the base of every test (called by the tests' main).
void installTestHooks();
