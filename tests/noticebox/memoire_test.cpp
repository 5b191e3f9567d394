// The memory behind "Ne plus afficher ce message": section "TibBox" of vz.ini.
#include "avis_fixture.h"

#include "ini.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTest>

using AvisMemoire = AvisTest;

namespace {
// Opened without text conversion, so that the line endings written to the file show up in
// comparisons. A file that cannot be opened reads as empty.
QString lire(const QString& chemin) {
    QFile f(chemin);
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()) : QString();
}
// A recorded message box is one string, with the title and the text separated by a bar.
QString erreur13() {
    return QCoreApplication::applicationName() + QStringLiteral("|Erreur 13 Type incompatible");
}
} // namespace

// Any non-zero number silences the notice, negative or padded with spaces too. The key is found
// whatever its case: "message" matches "Message".
TEST_F(AvisMemoire, ValeurNonNulleRienNestAffiche) {
    for (const char* valeur : {"1", "-1", "2", " 1 "}) {
        SCOPED_TRACE(valeur);
        const QString contenu = QStringLiteral("[Proxy]\r\nchk=1\r\n[TibBox]\r\nMessage=") +
                                QString::fromLatin1(valeur) + QStringLiteral("\r\n");
        ASSERT_TRUE(writeCp1252File(vz(), contenu));
        const QByteArray avant = readFileBytes(vz());
        // This click must stay unused. The call returns 0 instead of 1, and the answer is still
        // pending afterwards, which shows that no box consumed it.
        robot.click(1);
        EXPECT_EQ(TibBox(QStringLiteral("Déjà vu"), QStringLiteral("message"), {},
                         QStringLiteral("Oui"), QStringLiteral("Non")),
                  0);
        // Gives a box shown late through the event loop the chance to appear before the count is
        // checked.
        QCoreApplication::processEvents();
        EXPECT_EQ(robot.count(), 0);
        EXPECT_EQ(robot.pendingAnswers(), 1);
        EXPECT_EQ(recorded().beeps, 0);
        EXPECT_EQ(readFileBytes(vz()), avant);
        // Drops the unused click; otherwise the next value would find two pending answers.
        robot.clear();
    }
}

// "00" counts as zero, so the notice is shown. Its entry is then rewritten as "0" although nothing
// was ticked, the other entry survives, and the line endings become CRLF.
TEST_F(AvisMemoire, ValeurNulleAfficheeEtEcriteDeNouveau) {
    ASSERT_TRUE(writeCp1252File(vz(), QStringLiteral("[TibBox]\nMessage=00\nAutre=1\n")));
    robot.click(1);
    EXPECT_EQ(TibBox(QStringLiteral("Encore"), QStringLiteral("Message"), {}, QStringLiteral("Oui"),
                     QStringLiteral("Non")),
              1);
    EXPECT_EQ(robot.count(), 1);
    EXPECT_EQ(lire(vz()), QStringLiteral("[TibBox]\r\nMessage=0\r\nAutre=1\r\n"));
}

// An absent entry is not an error, unlike an entry present but empty, which is reported as error
// 13.
TEST_F(AvisMemoire, EntreeAbsenteCreee) {
    TibBox(QStringLiteral("Nouveau"), QStringLiteral("Nouveau"));
    EXPECT_EQ(robot.count(), 1);
    EXPECT_TRUE(recorded().messageBoxes.isEmpty());
    EXPECT_EQ(platform::ini::readString(vz(), QStringLiteral("TibBox"), QStringLiteral("Nouveau")),
              QStringLiteral("0"));
}

// "abc" would be reported if it were read, so the empty list shows that a call without a key
// leaves the other entries alone.
TEST_F(AvisMemoire, SansCleLesAutresEntreesNeComptentPas) {
    ASSERT_TRUE(writeCp1252File(vz(), QStringLiteral("[TibBox]\nMessage=1\nAutre=abc\n")));
    TibBox(QStringLiteral("Toujours affiché"));
    EXPECT_EQ(robot.count(), 1);
    EXPECT_TRUE(recorded().messageBoxes.isEmpty());
}

TEST_F(AvisMemoire, ValeurQuiNestPasUnNombre) {
    // The whole value must be a number: "1a" is rejected, not read as 1.
    for (const char* valeur : {"abc", "", "1a"}) {
        SCOPED_TRACE(valeur);
        resetRecorded();
        // resetRecorded() also puts the recording hooks back, so the program folder has to be set
        // again after it for TibBox to find this vz.ini.
        platform::hooks().programFolder = [this] { return programme.path(); };
        ASSERT_TRUE(writeCp1252File(vz(), QStringLiteral("[TibBox]\nMessage=") +
                                              QString::fromLatin1(valeur) + u'\n'));
        robot.click(0);
        // Reported with the plain message box, then shown as if nothing were remembered.
        EXPECT_EQ(TibBox(QStringLiteral("Malgré tout"), QStringLiteral("Message")), 0);
        EXPECT_EQ(recorded().messageBoxes, QStringList{erreur13()});
        EXPECT_EQ(robot.count(), 1);
        EXPECT_EQ(
            platform::ini::readString(vz(), QStringLiteral("TibBox"), QStringLiteral("Message")),
            QStringLiteral("0"));
        robot.clear();
    }
}

TEST_F(AvisMemoire, CaseCocheeRetenue) {
    robot.act([](fBox& b) {
        EXPECT_TRUE(b.chk()->isEnabled());
        QTest::mouseClick(b.chk(), Qt::LeftButton);
        EXPECT_TRUE(b.chk()->isChecked());
    });
    EXPECT_EQ(TibBox(QStringLiteral("Une fois"), QStringLiteral("UneFois"), {}, {}, {}, {}, 1), 0);
    // Read back with another case than it was written with, since keys ignore case.
    EXPECT_EQ(platform::ini::readString(vz(), QStringLiteral("TibBox"), QStringLiteral("unefois")),
              QStringLiteral("1"));
    // The shared state is back to 0 after the call, so a tick does not carry over to the next
    // notice.
    EXPECT_EQ(tibBoxBas::CaseCochee, 0);
    // Not shown again; another notice starts with its check box clear.
    EXPECT_EQ(TibBox(QStringLiteral("Une fois"), QStringLiteral("UneFois"), {}, {}, {}, {}, 1), 0);
    // Still one: the second call returned 0 without showing anything.
    EXPECT_EQ(robot.count(), 1);
    robot.act([](fBox& b) { EXPECT_FALSE(b.chk()->isChecked()); });
    TibBox(QStringLiteral("Autre"), QStringLiteral("Autre"), {}, {}, {}, {}, 1);
    EXPECT_EQ(platform::ini::readString(vz(), QStringLiteral("TibBox"), QStringLiteral("Autre")),
              QStringLiteral("0"));
}

TEST_F(AvisMemoire, ClicSurLEtiquette) {
    // Enabled: each click toggles the check box.
    robot.act([](fBox& b) {
        QTest::mouseClick(b.lbl(), Qt::LeftButton);
        EXPECT_TRUE(b.chk()->isChecked());
        QTest::mouseClick(b.lbl(), Qt::LeftButton);
        EXPECT_FALSE(b.chk()->isChecked());
        // A third click leaves the box ticked, and this final state is what gets stored as 1.
        QTest::mouseClick(b.lbl(), Qt::LeftButton);
    });
    TibBox(QStringLiteral("Étiquette"), QStringLiteral("Etiquette"), {}, {}, {}, {}, -1);
    EXPECT_EQ(
        platform::ini::readString(vz(), QStringLiteral("TibBox"), QStringLiteral("Etiquette")),
        QStringLiteral("1"));
    // Disabled: nothing happens.
    robot.act([](fBox& b) {
        QTest::mouseClick(b.lbl(), Qt::LeftButton);
        EXPECT_FALSE(b.chk()->isChecked());
    });
    // The key alone does not enable the check box, yet the entry is still written, as 0.
    TibBox(QStringLiteral("Sans case"), QStringLiteral("SansCase"));
    EXPECT_EQ(platform::ini::readString(vz(), QStringLiteral("TibBox"), QStringLiteral("SansCase")),
              QStringLiteral("0"));
}

TEST_F(AvisMemoire, SansCleRienNestEcrit) {
    // The check box is offered, but with no key its state is never stored.
    robot.act([](fBox& b) { QTest::mouseClick(b.chk(), Qt::LeftButton); });
    TibBox(QStringLiteral("Sans clé"), {}, {}, {}, {}, {}, 1);
    EXPECT_EQ(robot.count(), 1);
    // Not even an empty vz.ini is created when there is no key.
    EXPECT_FALSE(QFile::exists(vz()));
    EXPECT_EQ(tibBoxBas::CaseCochee, 0);
}

TEST_F(AvisMemoire, FichierIllisibleSansConsequence) {
    // vz.ini is a folder: nothing can be read or written, the notice is shown all the same.
    ASSERT_TRUE(QDir().mkpath(vz()));
    robot.click(1);
    EXPECT_EQ(TibBox(QStringLiteral("Quand même"), QStringLiteral("Cle"), {}, QStringLiteral("Oui"),
                     QStringLiteral("Non")),
              1);
    EXPECT_EQ(robot.count(), 1);
    // An unreadable file is treated like an absent entry: no type error is reported and the
    // clicked button is still returned.
    EXPECT_TRUE(recorded().messageBoxes.isEmpty());
}
