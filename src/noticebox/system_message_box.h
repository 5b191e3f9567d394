#pragma once

#include <QString>

#include <functional>

// The system's plain message box: a title, a text and an OK button, with none of the notice
// box's machinery behind it, so that the notice box can report its own failures through it.
// Each call is written to the run log, then the box is shown and waited for.
void systemMessageBox(const QString& text, const QString& title);

// Replaces how the box is shown (the test binaries record the calls instead); an empty function
// puts back the real box.
using SystemMessageBoxHook = std::function<void(const QString& text, const QString& title)>;
void setSystemMessageBoxHook(SystemMessageBoxHook hook);
