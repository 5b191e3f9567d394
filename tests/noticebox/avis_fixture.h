#pragma once

#include "fbox.h"
#include "notice_robot.h"
#include "test_env.h"
#include "test_hooks.h"
#include "tibbox.h"
#include "twips.h"

#include <QCoreApplication>
#include <QEvent>
#include <gtest/gtest.h>

// Puts the recording hooks back before the program folder hook is set on top of them.
struct HooksRemis {
    HooksRemis() { resetRecorded(); }
};

// A private program folder (vz.ini and the run log land there) and a robot answering notices.
class AvisTest : public ::testing::Test {
protected:
    HooksRemis remis;
    TestProgramFolder programme;
    NoticeRobot robot;

    ~AvisTest() override {
        // A box left on screen by a test must not meet the next one.
        if (fBox* boite = fenetreAvis())
            boite->hide();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        resetRecorded();
    }

    QString vz() const { return programme.file(QStringLiteral("vz.ini")); }
    static fBox& boite() { return *fenetreAvis(); }
    static int px(int valeurTwips) { return twips::enPixels(valeurTwips); }
};
