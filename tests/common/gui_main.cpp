// The main of the test binaries with windows: a QApplication (offscreen unless the test sets
// another platform) around GoogleTest, with hooks that record the end of the program, the
// programs started and the plain message boxes instead of acting on them.
#include "system.h"
#include "system_message_box.h"
#include "test_hooks.h"
#include "test_main.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (beginTests(argc, argv))
        return RUN_ALL_TESTS();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    platform::setUpApplicationFont();
    QApplication::setQuitOnLastWindowClosed(false);
    installTestHooks();
    setSystemMessageBoxHook([](const QString& text, const QString& title) {
        recorded().messageBoxes << title + u'|' + text;
    });
    return platform::endOfMain(RUN_ALL_TESTS());
}
