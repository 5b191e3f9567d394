#pragma once

class VueMaj;
struct ValeursRun;

// Whether this process may change the installation: tried before anything is downloaded or
// closed. When the folder the update writes into cannot be written (Korvane in C:\Program Files
// for a user who is no administrator), the user is told so; on Windows MajKRV offers to start
// again with administrator rights and the same launch settings file, and ends once that one is
// started. Returns true when the update may go on; false when it may not (the journal says why).
bool DroitsSuffisants(VueMaj& vue, const ValeursRun& run);
