// Programs started with their window state, the argument text as it was given, and windows asked
// to close by their title: the system's own functions.
#include "runtime_error.h"
#include "system.h"
#include "test_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <windows.h>

using platform::WindowStyle;

namespace {

const QString kChild = QStringLiteral(MAJKRV_PLATFORM_CHILD);

// The child program inherits this process's environment, and MAJKRV_CHILD_OUT tells it where to
// write. The members depend on their order: the folder gives the file path, and the path gives the
// variable, which is set before a test body starts the child.
class Child : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString out = dir.filePath(QStringLiteral("child.txt"));
    ScopedEnv env{"MAJKRV_CHILD_OUT", QDir::toNativeSeparators(out).toUtf8()};

    // The child's two lines: its window state and its argument text.
    std::optional<QStringList> report() {
        // Waits for content, not just for the file, since a file can exist before anything is
        // written to it. The caller must delete an earlier report first, or this returns at once
        // with the old one.
        if (!waitUntil([&] { return QFileInfo(out).size() > 0; }, 20000))
            return std::nullopt;
        // The file is written in one go; give the child a moment to close it.
        QThread::msleep(100);
        return QString::fromUtf8(readFileBytes(out)).split(u'\n');
    }
};

// A top-level window of this process, with the WM_CLOSE messages it received.
struct Window {
    HWND hwnd = nullptr;
    // Static because the window procedure is, and has no object to count in. The count is
    // therefore shared by all windows of this type, and a test resets it before use.
    static inline int closes = 0;
    static LRESULT CALLBACK procedure(HWND h, UINT message, WPARAM w, LPARAM l) {
        if (message == WM_CLOSE) {
            ++closes;
            return 0; // stays open, so that a second close can be seen
        }
        // The default procedure must see the other messages: it accepts the window's creation and
        // stores the title that the lookup by title depends on.
        return DefWindowProcW(h, message, w, l);
    }
    // Created without WS_VISIBLE, so the window exists with its title but stays hidden until
    // ShowWindow. Registering the class again for a second window fails harmlessly, as the first
    // registration still serves. A failed creation leaves hwnd null, for the test to check.
    explicit Window(const wchar_t* title) {
        WNDCLASSW c{};
        c.lpfnWndProc = &procedure;
        c.hInstance = GetModuleHandleW(nullptr);
        c.lpszClassName = L"MajKRVTestWindow";
        RegisterClassW(&c);
        hwnd = CreateWindowExW(0, c.lpszClassName, title, WS_OVERLAPPEDWINDOW, 10, 10, 200, 100,
                               nullptr, nullptr, c.hInstance, nullptr);
    }
    ~Window() { DestroyWindow(hwnd); }
    // A posted WM_CLOSE waits in this thread's queue and is counted only once dispatched. The loop
    // empties the queue and returns instead of waiting for more.
    static void pump() {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&m);
    }
};

} // namespace

TEST_F(Child, StartedWithEachWindowState) {
    const struct {
        WindowStyle style;
        int showWindow;
    } cases[] = {{WindowStyle::NormalFocus, SW_SHOWNORMAL},
                 {WindowStyle::MinimizedFocus, SW_SHOWMINIMIZED}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.showWindow);
        // Without this, report() would accept the previous case's file and the second case would
        // read the first one's state.
        QFile::remove(out);
        ASSERT_TRUE(platform::real::startProgram(kChild, c.style));
        const auto lines = report();
        ASSERT_TRUE(lines.has_value()) << "the program did not run";
        EXPECT_EQ(lines->value(0), QString::number(c.showWindow));
        // value(1) gives an empty text when there is no second line, so a blank line and a missing
        // one both pass.
        EXPECT_EQ(lines->value(1), QString()) << "no argument";
    }
}

TEST_F(Child, TheArgumentTextIsTheCommandLineAfterTheProgramUnsplit) {
    // %1 stands for the child's path. The blanks between the program and its arguments are
    // dropped, three in the second case, while everything after them is kept: the double space,
    // the quotes and the trailing space.
    const struct {
        const wchar_t* commandLine;
        const char* text;
    } cases[] = {
        {L"\"%1\" C:\\Program Files\\ORBA\\lancement  2.ini",
         "C:\\Program Files\\ORBA\\lancement  2.ini"},
        {L"\"%1\"   \"C:\\a b\\l.ini\" ", "\"C:\\a b\\l.ini\" "},
        {L"\"%1\"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        QFile::remove(out);
        // Not const, because CreateProcessW may write into the command line it is given. With no
        // application name passed, Windows takes the program from the first quoted part of this
        // text.
        std::wstring line = QString::fromWCharArray(c.commandLine)
                                .arg(QDir::toNativeSeparators(kChild))
                                .toStdWString();
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                   nullptr, &startup, &process));
        WaitForSingleObject(process.hProcess, 20000);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        const auto lines = report();
        ASSERT_TRUE(lines.has_value());
        // Joining all lines after the first undoes the split in report(), so the whole argument
        // text is compared even if it held a line break.
        EXPECT_EQ(lines->mid(1).join(u'\n'), QString::fromUtf8(c.text));
    }
}

TEST(StartProgram, WhatCannotRunIsRefused) {
    // Three different refusals: a file that exists but is no executable, a path with nothing
    // there, and a folder.
    QTemporaryDir dir;
    ASSERT_TRUE(writeBytesFile(dir.filePath("plain.txt"), "not a program"));
    EXPECT_FALSE(platform::real::startProgram(dir.filePath("plain.txt"), WindowStyle::NormalFocus));
    EXPECT_FALSE(
        platform::real::startProgram(dir.filePath("missing.exe"), WindowStyle::NormalFocus));
    EXPECT_FALSE(platform::real::startProgram(dir.path(), WindowStyle::NormalFocus));
}

TEST(CloseWindow, TheWindowOfThatExactTitleIsAskedToClose) {
    Window::closes = 0;
    Window korvane(L"Korvane d\u00e9mo");
    ASSERT_TRUE(korvane.hwnd);
    // The window already exists under this title, so the check shows that existence alone is not
    // enough: it must be visible.
    EXPECT_FALSE(platform::real::windowShown(QStringLiteral("Korvane démo"))) << "not shown yet";
    ShowWindow(korvane.hwnd, SW_SHOWNORMAL);
    EXPECT_TRUE(platform::real::windowShown(QStringLiteral("Korvane démo")));

    // A prefix, a trailing space and a missing last letter: a match by beginning, by part or after
    // trimming would close the window for at least one of them.
    for (const char* other : {"Korvane", "Korvane démo ", "Korvane dém"}) {
        platform::real::closeWindow(QString::fromUtf8(other));
        // Without dispatching first, a close wrongly posted would still be in the queue and the
        // zero below would prove nothing.
        Window::pump();
        EXPECT_EQ(Window::closes, 0) << other;
    }
    platform::real::closeWindow(QStringLiteral("Korvane démo"));
    Window::pump();
    EXPECT_EQ(Window::closes, 1);
}
