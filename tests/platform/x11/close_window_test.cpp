// Closing a real top-level X window by its exact title (needs $DISPLAY).
#include "process_watch.h"
#include "system.h"
#include "test_env.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Other test binaries may share the display: a title of this process's own, so that no
// window of theirs is asked to close.
QString title(const QString& base) {
    return QStringLiteral("%1 %2").arg(base).arg(QCoreApplication::applicationPid());
}

class Window : public QWidget {
public:
    explicit Window(const QString& title) {
        setWindowTitle(title);
        resize(200, 100);
        show();
    }
    int closeRequests = 0;

protected:
    void closeEvent(QCloseEvent* event) override {
        ++closeRequests;
        QWidget::closeEvent(event);
    }
};

} // namespace

TEST(CloseWindowX11, OnlyTheWindowWithThatExactTitle) {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY"));
    Window korvane(title("Korvane"));
    Window longer(title("Korvane") + " - Dossier");
    Window lower(title("korvane"));
    Window accented(title("Éditeur Korvane"));
    for (QWidget* w : {static_cast<QWidget*>(&korvane), static_cast<QWidget*>(&longer),
                       static_cast<QWidget*>(&lower), static_cast<QWidget*>(&accented)})
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));

    platform::real::closeWindow(title("Korvane"));
    EXPECT_TRUE(waitUntil([&] { return korvane.closeRequests == 1; }));
    EXPECT_FALSE(korvane.isVisible());

    platform::real::closeWindow(title("Éditeur Korvane")); // found by its UTF-8 _NET_WM_NAME
    EXPECT_TRUE(waitUntil([&] { return accented.closeRequests == 1; }));

    // The requests above have been delivered; nothing else was asked to close.
    EXPECT_EQ(longer.closeRequests, 0);
    EXPECT_EQ(lower.closeRequests, 0);
    EXPECT_TRUE(longer.isVisible());
    EXPECT_TRUE(lower.isVisible());
}

TEST(CloseWindowX11, NoWindowWithThatTitle) {
    Window other(title("Autre programme"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    platform::real::closeWindow(title("Korvane"));
    // A request to a window of our own, sent after, arrives after anything sent before.
    Window marker(title("Marqueur"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&marker));
    platform::real::closeWindow(title("Marqueur"));
    EXPECT_TRUE(waitUntil([&] { return marker.closeRequests == 1; }));
    EXPECT_EQ(other.closeRequests, 0);
}

TEST(WindowShownX11, SeesOnlyAWindowWithThatExactTitleOnTheScreen) {
    EXPECT_FALSE(platform::real::windowShown(title("Korvane")));
    {
        Window korvane(title("Korvane"));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&korvane));
        EXPECT_TRUE(waitUntil([&] { return platform::real::windowShown(title("Korvane")); }));
        EXPECT_FALSE(platform::real::windowShown(title("korvane")));
        EXPECT_FALSE(platform::real::windowShown(title("Korv")));
    }
    EXPECT_TRUE(waitUntil([&] { return !platform::real::windowShown(title("Korvane")); }));
}

// On the screen means mapped: a window made with its title but not shown yet, or hidden while
// its program ends, is not (the next one's start must not be taken for its own).
TEST(WindowShownX11, AWindowNotYetShownOrHiddenIsNotOnTheScreen) {
    QWidget korvane;
    korvane.setWindowTitle(title("Korvane"));
    korvane.resize(200, 100);
    korvane.winId(); // the X window exists, titled, unmapped
    QCoreApplication::processEvents();
    EXPECT_FALSE(platform::real::windowShown(title("Korvane")));
    korvane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&korvane));
    EXPECT_TRUE(waitUntil([&] { return platform::real::windowShown(title("Korvane")); }));
    korvane.hide(); // still made, no longer mapped
    EXPECT_TRUE(waitUntil([&] { return !platform::real::windowShown(title("Korvane")); }));
    EXPECT_NE(korvane.winId(), WId(0));
}

// The process of a window, as the update finds Korvane's before asking it to close.
TEST(WindowProcessX11, TheOwnerOfTheWindowWithThatExactTitle) {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY"));
    Window mine(title("Propriétaire"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&mine));
    // Once the window manager lists it.
    EXPECT_TRUE(waitUntil(
        [&] { return platform::real::windowProcess(title("Propriétaire")).has_value(); }));
    EXPECT_EQ(platform::real::windowProcess(title("Propriétaire")),
              std::optional<int64_t>(QCoreApplication::applicationPid()));
    EXPECT_EQ(platform::real::windowProcess(title("Propriétaire") + " 2"), std::nullopt);
}
