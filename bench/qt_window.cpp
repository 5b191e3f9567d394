// The reference for the start: the smallest Qt Widgets program that shows a window, quitting
// once it has painted.
#include "first_paint.h"

#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QLabel window(QStringLiteral("Fenêtre"));
    window.resize(400, 300);
    QuitOnFirstPaint quit;
    window.installEventFilter(&quit);
    window.show();
    return app.exec();
}
