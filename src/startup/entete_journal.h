#pragma once

class VueMaj;
struct ValeursRun;

// The four journal lines that say what is checked, by mode. The check puts the title of the
// third line between quotes; the load of the window does not.
void EcrireEnteteJournal(VueMaj& vue, const ValeursRun& run, bool titreEntreGuillemets);

// Without automatic start, the two lines that say how to start the check.
void EcrireInvitation(VueMaj& vue);
