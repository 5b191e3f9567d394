#pragma once

class VueMaj;
struct ValeursRun;

namespace platform {
class Transfer;
}

// The comparison of the published version with the installed one and its five outcomes:
// no version, up to date, check impossible, installed newer, outdated (with the update through
// the transfer of the check).
void ComparerEtConclure(VueMaj& vue, ValeursRun& run, platform::Transfer& inet);
