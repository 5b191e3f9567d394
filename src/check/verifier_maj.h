#pragma once

// The version check: connection choice, published version, comparison and its outcomes, with
// the hand-over to the installation. Runs on the main window.
void VérifierMAJ();
