#pragma once

#include <QString>
#include <functional>

class VueMaj;

// The error trap of the version check: runs one step; when it raises a run-time error, shows
// the unexpected-error notice and returns false so that the procedure goes on with the next
// step.
bool EtapeVerification(VueMaj& vue, const std::function<void()>& etape);

// The trap's notice for an error number and description.
void SignalerErreurVerification(VueMaj& vue, int numero, const QString& description);
