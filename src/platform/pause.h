#pragma once

// A switch for the tests that stop the program where it would hurt most: when the environment
// variable MAJKRV_PAUSE_AT holds this point's name (or a comma-separated list that holds it),
// the run log gets a line of kind "pause" with the point and the process id, and the process
// stops itself until a test lets it go on or kills it: on Linux by SIGSTOP (going on at SIGCONT);
// on Windows every other thread is suspended once the line is written, and this one waits for the
// event "Local\MajKRV-continuer-<pid>" to be set. Without the variable it does nothing.
namespace platform {

void pauseAt(const char* point);

} // namespace platform
