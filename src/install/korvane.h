#pragma once

#include "system.h"

#include <QString>

class VueMaj;

// Korvane around an update in normal mode: once its window was asked to close, every end of the
// run other than a successful update starts it again, so that MajKRV never leaves it closed.

// Asks Korvane's window (by its exact title) to close, and notes it.
void FermerKorvane(const QString& titreFenetre);

// Starts Korvane's executable with the window style; Korvane is no longer waited for. Raises as
// platform::startProgram does (53 when the executable is missing).
void RelancerKorvane(const QString& CheminKRV, platform::WindowStyle style);

// A failure that leaves the installation as it was, in normal mode: the journal says so, and
// Korvane is started again minimised when its window had been asked to close. A Korvane that
// cannot be started is noted in the run log only.
void SignalerKorvaneIntact(VueMaj& vue);
