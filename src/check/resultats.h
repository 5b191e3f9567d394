#pragma once

class VueMaj;

// The comparison of the published version with the installed one and its five outcomes:
// no version, up to date, check impossible, installed newer, outdated (with the update).
void ComparerEtConclure(VueMaj& vue);
