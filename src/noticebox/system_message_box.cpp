/*
 * Logs a plain message, then shows it through a replaceable function, by default a modal
 * QMessageBox.
 */
#include "system_message_box.h"

#include "runlog.h"

#include <QMessageBox>

#include <utility>

namespace {

void showReal(const QString& text, const QString& title) {
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok);
    box.exec();
}

// The local static is built on first use, whatever the initialisation order.
SystemMessageBoxHook& hook() {
    static SystemMessageBoxHook h = showReal;
    return h;
}

} // namespace

void systemMessageBox(const QString& text, const QString& title) {
    platform::runlog::write(QStringLiteral("messagebox"), {{"title", title}, {"text", text}});
    hook()(text, title);
}

void setSystemMessageBoxHook(SystemMessageBoxHook h) {
    // Calling an empty std::function would throw.
    hook() = h ? std::move(h) : SystemMessageBoxHook(showReal);
}
