#pragma once

#include "dossier_config.h"
#include "fproxy.h"
#include "notice_robot.h"
#include "test_env.h"
#include "test_hooks.h"

#include <QApplication>
#include <QTest>
#include <QWindow>
#include <memory>

// The connection dialog over a private program folder (vz.ini) and a private user
// configuration folder (the password's key file), its notices answered by the robot.
struct ProxyFixture {
    TestProgramFolder programme;
    DossierConfig config;
    NoticeRobot robot;
    std::unique_ptr<fProxy> dialogue;

    ProxyFixture() {
        resetRecorded();
        const QString dossier = programme.path();
        platform::hooks().programFolder = [dossier] { return dossier; };
    }
    ~ProxyFixture() {
        dialogue.reset();
        resetRecorded();
    }

    QString vzIni() const { return programme.file(QStringLiteral("vz.ini")); }
    void vz(const QString& contenu) { ASSERT_TRUE(writeCp1252File(vzIni(), contenu)); }
    QByteArray octetsVz() const { return readFileBytes(vzIni()); }

    // Opens the dialog as the user sees it: shown and active.
    fProxy& ouvrir() {
        dialogue = std::make_unique<fProxy>();
        dialogue->show();
        dialogue->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(dialogue.get()));
        return *dialogue;
    }

    template <typename T> T* controle(const char* nom) const {
        T* w = dialogue->findChild<T*>(QString::fromLatin1(nom));
        EXPECT_NE(w, nullptr) << nom;
        return w;
    }

    // Whether the keyboard focus is (or comes back, once a notice has closed) on the widget.
    static bool focusSur(QWidget* w) {
        return QTest::qWaitFor([w] { return QApplication::focusWidget() == w; });
    }

    // Keys go where the keyboard focus is.
    static void touche(Qt::Key cle) {
        (void)QTest::qWaitFor([] { return QApplication::focusWidget() != nullptr; });
        QWidget* cible = QApplication::focusWidget();
        ASSERT_NE(cible, nullptr);
        QTest::keyClick(cible, cle);
    }
};
