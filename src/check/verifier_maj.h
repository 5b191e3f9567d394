#pragma once

class VueMaj;

// The version check: connection choice, published version, comparison and its outcomes, with
// the hand-over to the installation. Shows what it does on the view.
void VérifierMAJ(VueMaj& vue);
