// Under a real X server: when the update starts in normal mode (after "Lancer la mise à jour",
// or at once with automatic download), the check asks the running Korvane's top-level window to
// close; on the other paths it leaves it open.
#include "verification_fixture.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// A stand-in for Korvane's main window, with a title of its own so that parallel tests on the
// same display do not close each other's windows.
class Korvane : public QWidget {
public:
    explicit Korvane(const QString& titre) {
        setWindowTitle(titre);
        resize(200, 100);
        show();
    }
    bool fermee = false;

protected:
    void closeEvent(QCloseEvent* e) override {
        fermee = true;
        e->accept();
    }
};

TEST(FermetureKorvane, WhenTheUpdateStartsInNormalMode) {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY"));
    const struct {
        const char* nom;
        bool cle, accepte, auto1;
        bool fermee;
    } cas[] = {
        {"normal, accepted", false, true, false, true},
        {"normal, refused", false, false, false, false},
        {"normal, automatic download", false, true, true, true},
        {"key, accepted", true, true, false, false},
    };
    for (const auto& c : cas) {
        const QString titre =
            QStringLiteral("Korvane %1 %2").arg(QCoreApplication::applicationPid()).arg(c.nom);
        Korvane korvane(titre);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&korvane)) << c.nom;
        Verification t;
        if (c.auto1)
            t.vz(QStringLiteral("[Paramétrage]\nTélécharAuto=1\n"));
        t.page("3 du 01/02/2008");
        if (!c.accepte)
            t.robot.click(QStringLiteral("Annuler"));
        t.charger(QStringLiteral("CléUSB=") +
                  (c.cle ? QStringLiteral("Oui") : QStringLiteral("Non")) +
                  QStringLiteral("\nFenêtreAFermer=") + titre +
                  QStringLiteral("\nVersion=2 du 01/02/2008\nCheminKRV=C:\\ORBA\\orba.exe\n"
                                 "PageHTMLVersion=") +
                  t.serveur.url(QStringLiteral("/version.htm")) +
                  QStringLiteral("\nFichierDeMiseAJour=") +
                  t.serveur.url(QStringLiteral("/absent.zip")) + u'\n');
        t.verifier();
        if (c.fermee) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return korvane.fermee; }, 5000)) << c.nom;
        } else {
            QTest::qWait(300);
            EXPECT_FALSE(korvane.fermee) << c.nom;
            EXPECT_TRUE(korvane.isVisible()) << c.nom;
        }
    }
}

} // namespace
