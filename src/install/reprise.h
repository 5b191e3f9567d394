#pragma once

class VueMaj;

// At the start, before the window shows: a commit that an earlier run could not finish (its
// process killed, the power cut) is completed, or undone when it had begun to be, from the
// journal it left beside its files, so that the installation is wholly the old version or wholly
// the new one; the journal lines say what was found. The temporary folders of runs that have
// ended go too. Folders of a run still alive are left alone.
void ReprendreInstallations(VueMaj& vue);
