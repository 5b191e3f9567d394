#pragma once

#include <QStringList>

class VueMaj;

namespace archive {
enum class Recovery;
}

// At the start, before the window shows: a commit that an earlier run could not finish (its
// process killed, the power cut) is completed, or undone when it had begun to be, from the
// plan it left beside its files, so that the installation is wholly the old version or wholly
// the new one; the journal lines say what was found. The temporary folders of runs that have
// ended go too. Folders of a run still alive are left alone.
void RecupererInstallations(VueMaj& vue);

// The journal lines of what the start found of one commit, short enough for the journal.
QStringList LignesRecuperation(archive::Recovery issue);

// The registries of the commits under way, through which a later start finds a commit that its
// run could not finish: in the program folder, and in the user's own data folder for a program
// folder the user may not write (a program installed for every user). The first is the one a new
// commit writes to. The file keeps its name of earlier versions, MajKRV.reprise, so that a
// commit an older version left is found too.
QStringList RegistresRecuperation();
