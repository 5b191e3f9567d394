// Settings saved in the dialog, opened from the main window, steer the next check.
#include "fproxy.h"
#include "proxy_tinyproxy.h"
#include "verification_fixture.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

TEST(AllerRetour, SettingsSavedInTheDialogMakeTheNextCheckGoThroughTheProxy) {
    testpeer::ProxyTinyproxy proxy;
    Verification t;
    t.page("2 du 01/02/2008");
    fVerifMaj& f = t.normal();
    f.setParametrageConnexion([&f] { OuvrirParametresConnexion(&f); });
    f.show();

    bool rempli = false;
    QTimer utilisateur;
    // The click on Image2 returns only once the dialog is closed, so the user's part has to run
    // from a timer, inside the dialog's own event loop.
    QObject::connect(&utilisateur, &QTimer::timeout, [&] {
        QWidget* d = QApplication::activeModalWidget();
        // Ticks that come before the dialog is up find no fProxy and wait for the next one; rempli
        // keeps the form from being filled twice.
        if (rempli || !qobject_cast<fProxy*>(d))
            return;
        rempli = true;
        QTest::mouseClick(d->findChild<QRadioButton*>(QStringLiteral("opt1")), Qt::LeftButton);
        auto* adresse = d->findChild<QLineEdit*>(QStringLiteral("txt0"));
        auto* port = d->findChild<QLineEdit*>(QStringLiteral("txt1"));
        adresse->setFocus();
        QTest::keyClicks(adresse, QStringLiteral("127.0.0.1"));
        port->setFocus();
        QTest::keyClicks(port, QString::number(proxy.port()));
        QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("cmd1")), Qt::LeftButton);
        // Saving comes first: closing with unsaved changes would raise a question, and the count
        // below must stay 0.
        QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("cmd0")), Qt::LeftButton);
    });
    utilisateur.start(10);
    QTest::mouseClick(t.controle<QLabel>("Image2"), Qt::LeftButton); // returns when it closes
    utilisateur.stop();
    // Stops here if the dialog was not reached, as the checks below would then fail for a
    // misleading reason.
    ASSERT_TRUE(rempli);
    EXPECT_EQ(t.robot.count(), 0); // saved: closing asked nothing

    t.verifier();
    EXPECT_EQ(t.instant.acces, platform::Transfer::NamedProxy);
    EXPECT_EQ(t.instant.proxy, QStringLiteral("127.0.0.1:%1").arg(proxy.port()));
    // A client sends the whole URL in its request line only when it talks to a proxy, so this
    // entry proves the path taken, not just the settings chosen.
    EXPECT_TRUE(proxy.log().contains(QStringLiteral("GET ") +
                                     t.serveur.url(QStringLiteral("/version.htm"))))
        << proxy.log().toStdString();
    ASSERT_EQ(t.robot.count(), 1);
    EXPECT_EQ(t.robot.last().title, QStringLiteral("Mise à jour inutile"));
}

} // namespace
