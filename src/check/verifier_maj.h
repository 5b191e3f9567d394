#pragma once

class VueMaj;
struct ValeursRun;

namespace platform {
class Transfer;
}

// The version check: connection choice, published version, comparison and its outcomes, with
// the hand-over to the installation. Shows what it does on the view; works on the values of the
// run; sets the transfer's connection and fetches through it, as the installation does after it.
void VérifierMAJ(VueMaj& vue, ValeursRun& run, platform::Transfer& inet);
