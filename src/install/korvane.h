#pragma once

#include "process_watch.h"
#include "system.h"

#include <QString>

#include <memory>
#include <vector>

class VueMaj;

// Korvane around an update in normal mode. Made when Korvane's window is asked to close (its
// running executable is what the update replaces), it starts Korvane again, minimised, on every
// ending that has not started it: a failure, an error, the program ended during a long step, or
// the guard's own end, unless the Korvane that was asked to close still runs. A successful
// update starts Korvane normally itself and disarms it.
// Korvane's processes are found before the close request (the owner of the window, and what
// runs its executable), so that the installation can wait for them to end.
class GardeKorvane {
public:
    // Asks the window with exactly this title to close; `CheminKRV` is what is started again.
    GardeKorvane(const QString& titreFenetre, const QString& CheminKRV);
    ~GardeKorvane();
    GardeKorvane(const GardeKorvane&) = delete;
    GardeKorvane& operator=(const GardeKorvane&) = delete;

    // A failure that leaves the installation as it was: the journal says so, and Korvane is
    // started again minimised unless it already was. A Korvane that cannot be started is noted
    // in the run log only.
    void signalerIntact(VueMaj& vue);
    // The update succeeded: Korvane is the caller's to start (normally), never by the guard.
    void desarmer();
    // Korvane has not been started again yet.
    bool armee() const { return m_armee; }
    // A process of the Korvane that was asked to close still runs.
    bool enVie() const;
    const QString& cheminKRV() const { return m_CheminKRV; }

private:
    void relancer();

    QString m_CheminKRV;
    std::vector<std::unique_ptr<platform::WatchedProcess>> m_processus;
    bool m_armee = true;
    platform::AtEnd m_fin;
};
