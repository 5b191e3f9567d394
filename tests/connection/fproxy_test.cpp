/*
 * Drives the proxy settings dialog with clicks and keys, then compares what it shows, asks and
 * writes. A test that needs stored settings writes them with vz() before ouvrir(), since the
 * dialog takes its values on opening. The robot answers the message boxes and counts them, so its
 * answer is set before the action that raises the question, and a count of 0 means nothing was
 * asked. proxyModifie() links most scenarios: user input sets it, saving or declining to save
 * clears it, and closing asks while it is set.
 */
#include "proxy_fixture.h"

#include "codepage.h"
#include "connexion.h"
#include "ini.h"
#include "mot_de_passe.h"

#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyleOption>
#include <QTimer>

#include <gtest/gtest.h>

#include <cctype>

namespace {

const QString kQuestion = QStringLiteral("Fermer sans enregistrer ?");
const QString kErreurHeure = QStringLiteral(
    "Erreur de saisie ! Les horaires d'utilisation du Proxy doivent être au format hh:mm");

// Every control that the proxy option enables; the options and the buttons are not among them.
const char* const kControlesProxy[] = {
    "Frame1_0", "Frame1_1", "lbl0", "lbl1", "lbl2", "lbl3", "lbl4", "lbl5", "lbl6", "lbl7",
    "lbl8",     "txt0",     "txt1", "txt2", "txt3", "txt4", "txt5", "chk",  "chkWE"};

// Checks both sides of the switch: the listed controls follow actifs, while the two options and
// the two buttons stay enabled in either state. isEnabled() also takes the parents into account,
// so txt0 passes as enabled only if Frame1_0 is enabled too. Frame1_1 is expected to be enabled
// with the others and yet stay hidden.
void attendreEtats(ProxyFixture& t, bool actifs) {
    for (const char* nom : kControlesProxy)
        EXPECT_EQ(t.controle<QWidget>(nom)->isEnabled(), actifs) << nom;
    for (const char* nom : {"opt0", "opt1", "cmd0", "cmd1"})
        EXPECT_TRUE(t.controle<QWidget>(nom)->isEnabled()) << nom;
    EXPECT_FALSE(t.controle<QWidget>("Frame1_1")->isVisible());
}

// Reads the file itself and not the dialog, so it shows what was really saved.
QString valeur(ProxyFixture& t, const char* cle) {
    return platform::ini::readString(t.vzIni(), QStringLiteral("Proxy"), QString::fromLatin1(cle));
}

TEST(FProxy, ControlsStandAtTheirTwipsPlaces) {
    ProxyFixture t;
    fProxy& d = t.ouvrir();
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Paramètre de connexion internet"));
    // There are 15 twips to a pixel here, so the dialog is 280 by 242 pixels.
    EXPECT_EQ(d.size(), QSize(4200 / 15, 3630 / 15));
    // Equal limits mean that the user cannot resize it.
    EXPECT_EQ(d.minimumSize(), d.maximumSize());
    EXPECT_EQ(d.windowType(), Qt::Tool);
    EXPECT_FALSE(d.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(d.palette().color(QPalette::Window), QColor(144, 160, 176));
    EXPECT_EQ(d.font().family(), QStringLiteral("Arial"));
    EXPECT_DOUBLE_EQ(d.font().pointSizeF(), 8.25);
    const QPoint centre = d.screen()->availableGeometry().center();
    // One pixel of tolerance, because the centre of a rectangle with an even side is rounded to a
    // whole pixel.
    EXPECT_LE((d.frameGeometry().center() - centre).manhattanLength(), 1);

    // Left, top, width and height in twips; those in a group are relative to the group.
    const struct {
        const char* nom;
        const char* groupe;
        int l, t, w, h;
    } cas[] = {
        {"Image1", nullptr, 240, 240, 900, 900},       {"opt0", nullptr, 1560, 240, 2175, 255},
        {"opt1", nullptr, 1560, 600, 2175, 255},       {"lbl7", nullptr, 2160, 960, 255, 255},
        {"txt4", nullptr, 2400, 930, 615, 315},        {"lbl8", nullptr, 3120, 960, 135, 255},
        {"txt5", nullptr, 3360, 930, 615, 315},        {"chkWE", nullptr, 2400, 1320, 1455, 255},
        {"Frame1_0", nullptr, 120, 1680, 3975, 1335},  {"lbl0", "Frame1_0", 240, 360, 615, 255},
        {"lbl1", "Frame1_0", 1080, 360, 2055, 255},    {"lbl2", "Frame1_0", 3360, 360, 495, 255},
        {"lbl3", "Frame1_0", 360, 840, 495, 255},      {"txt0", "Frame1_0", 1080, 795, 2055, 315},
        {"lbl4", "Frame1_0", 3240, 840, 135, 255},     {"txt1", "Frame1_0", 3360, 795, 495, 315},
        {"Frame1_1", nullptr, 4680, 1680, 3975, 1815}, {"lbl5", "Frame1_1", 240, 405, 1335, 255},
        {"txt2", "Frame1_1", 1680, 360, 2175, 315},    {"lbl6", "Frame1_1", 240, 885, 1335, 255},
        {"txt3", "Frame1_1", 1680, 840, 2175, 315},    {"chk", "Frame1_1", 960, 1320, 2535, 255},
        {"cmd1", nullptr, 120, 3120, 2535, 375},       {"cmd0", nullptr, 2880, 3120, 1215, 375},
    };
    // Each measure is divided by 15 like the dialog's own size: txt0 is expected at 72, 53 inside
    // Frame1_0, 137 wide and 21 high. Frame1_1 starts at 4680 / 15 = 312, past the dialog's width
    // of 280. The parent's name is checked as well, since the same numbers under another parent
    // would put the control elsewhere.
    for (const auto& c : cas) {
        auto* w = t.controle<QWidget>(c.nom);
        // Fatal, because the pointer is used on the next lines.
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->geometry(), QRect(c.l / 15, c.t / 15, c.w / 15, c.h / 15)) << c.nom;
        EXPECT_EQ(w->parentWidget()->objectName(),
                  c.groupe ? QString::fromLatin1(c.groupe) : QStringLiteral("fProxy"))
            << c.nom;
    }
}

TEST(FProxy, CaptionsTipsAndRoles) {
    ProxyFixture t;
    t.ouvrir();
    const struct {
        const char* nom;
        const char* texte;
    } legendes[] = {
        {"opt0", "Connexion directe"},
        {"opt1", "Connexion via un proxy"},
        {"lbl7", "De"},
        {"lbl8", "à"},
        {"chkWE", "Sauf week-end"},
        {"lbl0", "Serveur"},
        {"lbl1", "Adresse du Proxy"},
        {"lbl2", "Port"},
        {"lbl3", "HTTP:"},
        {"lbl4", ":"},
        {"lbl5", "Nom d'utilisateur :"},
        {"lbl6", "Mot de passe :"},
        {"chk", "Mémoriser mon mot de passe"},
        {"cmd1", "Enregistrer"},
        {"cmd0", "Fermer"},
    };
    // QLabel and QAbstractButton have no common base with text(), hence the two casts; the second
    // covers options, check boxes and push buttons. A control of any other kind leaves texte empty
    // and fails the comparison.
    for (const auto& c : legendes) {
        QWidget* w = t.controle<QWidget>(c.nom);
        QString texte;
        if (auto* l = qobject_cast<QLabel*>(w))
            texte = l->text();
        else if (auto* b = qobject_cast<QAbstractButton*>(w))
            texte = b->text();
        EXPECT_EQ(texte, QString::fromUtf8(c.texte)) << c.nom;
    }
    EXPECT_EQ(t.controle<QGroupBox>("Frame1_0")->title(), QStringLiteral("Proxy"));
    EXPECT_EQ(t.controle<QGroupBox>("Frame1_1")->title(),
              QStringLiteral("Paramètres de connexion"));
    EXPECT_EQ(t.controle<QLineEdit>("txt4")->toolTip(),
              QStringLiteral("Heure de début d'utilisation du Proxy - Format hh:mm"));
    EXPECT_EQ(t.controle<QLineEdit>("txt5")->toolTip(),
              QStringLiteral("Heure de fin d'utilisation du Proxy - Format hh:mm"));
    // alignment() also carries the vertical flag, so the horizontal one is masked out before
    // comparing.
    EXPECT_EQ(t.controle<QLineEdit>("txt4")->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
    EXPECT_EQ(t.controle<QLineEdit>("txt5")->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
    EXPECT_TRUE(t.controle<QPushButton>("cmd1")->isDefault());
    EXPECT_FALSE(t.controle<QPushButton>("cmd0")->isDefault());
    EXPECT_FALSE(t.controle<QLabel>("Image1")->pixmap().isNull());

    auto* motDePasse = t.controle<QLineEdit>("txt3");
    EXPECT_EQ(motDePasse->echoMode(), QLineEdit::Password);
    QStyleOptionFrame option;
    option.initFrom(motDePasse);
    // QLineEdit asks the style for its masking character, so the test asks the same question with
    // the same widget; a style set on this field alone is thus taken into account.
    EXPECT_EQ(
        motDePasse->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, &option, motDePasse),
        int('*'));

    // The account group lies beyond the right edge and is never shown.
    EXPECT_FALSE(t.controle<QGroupBox>("Frame1_1")->isVisible());
}

TEST(FProxy, OpensDirectWithoutSettingsFile) {
    ProxyFixture t;
    fProxy& d = t.ouvrir();
    EXPECT_TRUE(t.controle<QRadioButton>("opt0")->isChecked());
    EXPECT_FALSE(t.controle<QRadioButton>("opt1")->isChecked());
    for (const char* nom : {"txt0", "txt1", "txt2", "txt3", "txt4", "txt5"})
        EXPECT_EQ(t.controle<QLineEdit>(nom)->text(), QString()) << nom;
    EXPECT_FALSE(t.controle<QCheckBox>("chk")->isChecked());
    EXPECT_FALSE(t.controle<QCheckBox>("chkWE")->isChecked());
    attendreEtats(t, false);
    EXPECT_FALSE(d.proxyModifie());

    // Nothing was changed, so closing asks nothing, and neither opening nor closing creates the
    // settings file.
    QTest::mouseClick(t.controle<QPushButton>("cmd0"), Qt::LeftButton);
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(t.robot.count(), 0);
    EXPECT_FALSE(QFile::exists(t.vzIni()));
}

TEST(FProxy, OpensThroughStoredProxy) {
    ProxyFixture t;
    t.vz(QStringLiteral("[Proxy]\nopt=1\ntxt-0=proxy.exemple.fr\ntxt-1=3128\n"
                        "txt-4=08:00\ntxt-5=18:00\nchkWE=1\ntxt-2=alice\n"));
    fProxy& d = t.ouvrir();
    EXPECT_TRUE(t.controle<QRadioButton>("opt1")->isChecked());
    attendreEtats(t, true);
    EXPECT_EQ(t.controle<QLineEdit>("txt0")->text(), QStringLiteral("proxy.exemple.fr"));
    EXPECT_EQ(t.controle<QLineEdit>("txt1")->text(), QStringLiteral("3128"));
    EXPECT_EQ(t.controle<QLineEdit>("txt2")->text(), QStringLiteral("alice"));
    EXPECT_EQ(t.controle<QLineEdit>("txt4")->text(), QStringLiteral("08:00"));
    EXPECT_EQ(t.controle<QLineEdit>("txt5")->text(), QStringLiteral("18:00"));
    EXPECT_TRUE(t.controle<QCheckBox>("chkWE")->isChecked());
    // Filling the fields from the file does not count as a change; otherwise closing an untouched
    // dialog would ask to save.
    EXPECT_FALSE(d.proxyModifie());
}

TEST(FProxy, StoredValuesOtherThanZeroOrOneLoadUncheckedAndDirect) {
    // One value goes into all three keys, as arg() replaces every %1. "10" shows that a leading 1
    // is not enough, and "-1" that a non-zero number is not taken as true. Each value gets a new
    // fixture, so no state passes from one to the next.
    for (const char* v : {"2", "-1", "oui", "", "10"}) {
        ProxyFixture t;
        const QString s = QString::fromLatin1(v);
        t.vz(QStringLiteral("[Proxy]\nopt=%1\nchk=%1\nchkWE=%1\n").arg(s));
        t.ouvrir();
        EXPECT_TRUE(t.controle<QRadioButton>("opt0")->isChecked()) << v;
        EXPECT_FALSE(t.controle<QCheckBox>("chk")->isChecked()) << v;
        EXPECT_FALSE(t.controle<QCheckBox>("chkWE")->isChecked()) << v;
        attendreEtats(t, false);
    }
}

TEST(FProxy, LongStoredAddressLoadsAs254Characters) {
    ProxyFixture t;
    // 300 characters in two letters: the expected text is the 150 a and the first 104 b, which
    // shows that the end is cut and not the beginning.
    const QString longue = QString(150, u'a') + QString(150, u'b');
    t.vz(QStringLiteral("[Proxy]\ntxt-0=") + longue + u'\n');
    t.ouvrir();
    EXPECT_EQ(t.controle<QLineEdit>("txt0")->text(), longue.left(254));
}

TEST(FProxy, OptionsEnableAndDisableTheProxyControls) {
    ProxyFixture t;
    fProxy& d = t.ouvrir();
    QTest::mouseClick(t.controle<QRadioButton>("opt1"), Qt::LeftButton);
    EXPECT_TRUE(t.controle<QRadioButton>("opt1")->isChecked());
    attendreEtats(t, true);
    // The click itself marks the settings as changed, before anything is typed.
    EXPECT_TRUE(d.proxyModifie());
    QTest::mouseClick(t.controle<QRadioButton>("opt0"), Qt::LeftButton);
    attendreEtats(t, false);
    // Any non-zero value enables.
    d.ActiverProxy(-1);
    attendreEtats(t, true);
    d.ActiverProxy(0);
    attendreEtats(t, false);
}

// How the user asks to close the dialog.
enum class Fermeture { Bouton, Echap, CaseFermeture };

// Lets the same test run over the three ways out. The last one closes the native window object,
// which sends the dialog a close event as the title bar's button would, without passing through
// cmd0.
void demanderFermeture(ProxyFixture& t, Fermeture f) {
    switch (f) {
    case Fermeture::Bouton:
        QTest::mouseClick(t.controle<QPushButton>("cmd0"), Qt::LeftButton);
        break;
    case Fermeture::Echap:
        ProxyFixture::touche(Qt::Key_Escape);
        break;
    case Fermeture::CaseFermeture:
        t.dialogue->windowHandle()->close();
        break;
    }
}

class FermetureProxy : public ::testing::TestWithParam<Fermeture> {};

// Asks to close twice in the same way: the first answer must leave the dialog open with its change
// still pending, the second must close it and drop the change.
TEST_P(FermetureProxy, CancelKeepsTheDialogThenDoNotSaveLeavesTheFileAsItWas) {
    ProxyFixture t;
    t.vz(QStringLiteral("; réglages\n[Proxy]\nopt=0\ntxt-0=ancien\n"));
    // Raw bytes, with the comment line and the bare \n line ends, so that even a rewrite that kept
    // the same values would be noticed.
    const QByteArray avant = t.octetsVz();
    fProxy& d = t.ouvrir();
    QTest::mouseClick(t.controle<QRadioButton>("opt1"), Qt::LeftButton);

    t.robot.click(QStringLiteral("Annuler"));
    demanderFermeture(t, GetParam());
    // Fatal, because the first notice is read just below.
    ASSERT_EQ(t.robot.count(), 1);
    const auto& question = t.robot.notices().at(0);
    EXPECT_EQ(question.text, kQuestion);
    EXPECT_EQ(question.title, QStringLiteral("Enregistrer"));
    EXPECT_EQ(question.buttons,
              (QStringList{QStringLiteral("Enregistrer"), QStringLiteral("Ne pas enregistrer"),
                           QStringLiteral("Annuler")}));
    EXPECT_TRUE(d.isVisible());
    EXPECT_TRUE(d.proxyModifie());

    t.robot.click(QStringLiteral("Ne pas enregistrer"));
    demanderFermeture(t, GetParam());
    EXPECT_EQ(t.robot.count(), 2);
    EXPECT_FALSE(d.isVisible());
    EXPECT_FALSE(d.proxyModifie());
    EXPECT_EQ(t.octetsVz(), avant);
}

// Starts without a file, so the whole content comes from this save: nine keys, with the empty
// fields written too, and \r\n line ends. Only opt differs from an untouched dialog.
TEST_P(FermetureProxy, SaveAnswerWritesEveryKeyAndCloses) {
    ProxyFixture t;
    fProxy& d = t.ouvrir();
    QTest::mouseClick(t.controle<QRadioButton>("opt1"), Qt::LeftButton);
    t.robot.click(QStringLiteral("Enregistrer"));
    demanderFermeture(t, GetParam());
    EXPECT_EQ(t.robot.count(), 1);
    EXPECT_FALSE(d.isVisible());
    EXPECT_FALSE(d.proxyModifie());
    EXPECT_EQ(platform::cp1252::decode(t.octetsVz()),
              QStringLiteral("[Proxy]\r\nchk=0\r\nchkWE=0\r\nopt=1\r\ntxt-0=\r\ntxt-1=\r\n"
                             "txt-2=\r\ntxt-3=\r\ntxt-4=\r\ntxt-5=\r\n"));
}

INSTANTIATE_TEST_SUITE_P(Facons, FermetureProxy,
                         ::testing::Values(Fermeture::Bouton, Fermeture::Echap,
                                           Fermeture::CaseFermeture));

// Each user action that marks the settings as changed, so that closing asks first.
struct CasModification {
    // Serves as the failure message and, once cleaned up, as the test's name, so it must stay
    // unique after that cleaning.
    const char* nom;
    const char* controle;
    bool souris; // a click, else a key
    Qt::Key cle;
};

class ModificationProxy : public ::testing::TestWithParam<CasModification> {};

// The file holds opt=1 so that the proxy controls are enabled; a disabled one would accept neither
// focus nor input. Each case makes a single action, checks the flag, then checks that the flag
// really leads to the question on closing.
TEST_P(ModificationProxy, MarksTheSettingsChanged) {
    const CasModification& c = GetParam();
    ProxyFixture t;
    t.vz(QStringLiteral("[Proxy]\nopt=1\n"));
    fProxy& d = t.ouvrir();
    auto* w = t.controle<QWidget>(c.controle);
    if (c.souris) {
        // Aims near the left edge, where the option's or the box's mark is. The default point is
        // the centre of the widget, which can fall beyond a short caption, where a click has no
        // effect.
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(4, w->height() / 2));
    } else {
        w->setFocus(Qt::TabFocusReason);
        QTest::keyClick(w, c.cle);
    }
    EXPECT_TRUE(d.proxyModifie()) << c.nom;
    t.robot.click(QStringLiteral("Annuler"));
    // Cancelling keeps the dialog open, so one notice and a visible dialog together prove that the
    // question was asked and obeyed.
    demanderFermeture(t, Fermeture::Bouton);
    EXPECT_EQ(t.robot.count(), 1) << c.nom;
    EXPECT_TRUE(d.isVisible()) << c.nom;
}

// Several actions leave the values as they were: an arrow or Shift in a field alters no text, and
// clicking the selected option selects nothing new. They count as changes all the same, so the
// flag follows the user's input and not a comparison of values.
INSTANTIATE_TEST_SUITE_P(
    Actions, ModificationProxy,
    ::testing::Values(CasModification{"arrow in the address", "txt0", false, Qt::Key_Left},
                      CasModification{"shift in the port", "txt1", false, Qt::Key_Shift},
                      CasModification{"arrow in the end time", "txt5", false, Qt::Key_Right},
                      CasModification{"arrow on an option", "opt1", false, Qt::Key_Up},
                      CasModification{"click on the selected option", "opt1", true,
                                      Qt::Key_unknown},
                      CasModification{"click on the week-end box", "chkWE", true, Qt::Key_unknown},
                      CasModification{"space on the week-end box", "chkWE", false, Qt::Key_Space}),
    [](const auto& info) {
        // Test names accept only letters, digits and underscores: "click on the week-end box"
        // becomes "click_on_the_week_end_box". The cast is needed because isalnum is undefined for
        // negative char values.
        std::string nom = info.param.nom;
        for (char& ch : nom)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return nom;
    });

// Unlike the save answer to the closing question, this button leaves the dialog open; the flag
// must be cleared by the save itself for the later close to be silent.
TEST(FProxy, SaveButtonSavesAndStaysOpenThenClosingAsksNothing) {
    ProxyFixture t;
    fProxy& d = t.ouvrir();
    QTest::mouseClick(t.controle<QRadioButton>("opt1"), Qt::LeftButton);
    QTest::mouseClick(t.controle<QPushButton>("cmd1"), Qt::LeftButton);
    EXPECT_TRUE(d.isVisible());
    EXPECT_FALSE(d.proxyModifie());
    EXPECT_EQ(valeur(t, "opt"), QStringLiteral("1"));
    QTest::mouseClick(t.controle<QPushButton>("cmd0"), Qt::LeftButton);
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(t.robot.count(), 0);
}

// The time check when leaving the start or end time.
struct CasHeure {
    const char* champ;
    const char* texte;
    // Whether leaving the field must raise the notice.
    bool avis;
    const char* suivant; // where Tab sends the focus
};

class VerificationHeure : public ::testing::TestWithParam<CasHeure> {};

// Tab makes the field lose the focus, which triggers the check. The notice only warns: the wrong
// text stays as typed and the focus still reaches the next control, so the user is not held in the
// field.
TEST_P(VerificationHeure, WarnsOnceKeepsTheTextAndLetsTheFocusGo) {
    const CasHeure& c = GetParam();
    ProxyFixture t;
    t.vz(QStringLiteral("[Proxy]\nopt=1\n"));
    t.ouvrir();
    auto* champ = t.controle<QLineEdit>(c.champ);
    champ->setFocus(Qt::MouseFocusReason);
    QTest::keyClicks(champ, QString::fromUtf8(c.texte));
    QWidget* suivant = t.controle<QWidget>(c.suivant);
    ProxyFixture::touche(Qt::Key_Tab);

    // With no notice expected, the count of 0 is the whole check; the notice's text is read only
    // when there is one.
    if (c.avis) {
        ASSERT_EQ(t.robot.count(), 1) << c.texte;
        EXPECT_EQ(t.robot.notices().at(0).text, kErreurHeure);
        EXPECT_EQ(t.robot.notices().at(0).title, QStringLiteral("Attention ! Erreur de saisie"));
        EXPECT_EQ(t.robot.notices().at(0).buttons, QStringList{QStringLiteral("OK")});
    } else {
        EXPECT_EQ(t.robot.count(), 0) << c.texte;
    }
    EXPECT_EQ(champ->text(), QString::fromUtf8(c.texte));
    EXPECT_TRUE(ProxyFixture::focusSur(suivant)) << c.texte;
}

// An empty time is accepted, and so is a single-digit hour such as 7:05. 25:00 has the right shape
// but no such hour exists, so the range is checked as well as the format.
INSTANTIATE_TEST_SUITE_P(Textes, VerificationHeure,
                         ::testing::Values(CasHeure{"txt4", "abc", true, "txt5"},
                                           CasHeure{"txt5", "abc", true, "chkWE"},
                                           CasHeure{"txt4", "", false, "txt5"},
                                           CasHeure{"txt4", "07:30", false, "txt5"},
                                           CasHeure{"txt5", "7:05", false, "chkWE"},
                                           CasHeure{"txt4", "25:00", true, "txt5"}));

TEST(FProxy, TimeCheckShowsOneNoticeWhenBothTimesAreWrong) {
    // The notice takes the focus from the end time too; that is no departure from it.
    ProxyFixture t;
    // Both times are wrong from the start, and loading them raises no notice, or the count below
    // would exceed 1.
    t.vz(QStringLiteral("[Proxy]\nopt=1\ntxt-4=abc\ntxt-5=xyz\n"));
    t.ouvrir();
    auto* debut = t.controle<QLineEdit>("txt4");
    auto* fin = t.controle<QLineEdit>("txt5");
    debut->setFocus(Qt::MouseFocusReason);
    // Leaving txt4 raises the notice while the focus is moving to txt5. If losing the focus to the
    // notice counted as leaving txt5, "xyz" would raise a second one.
    QTest::mouseClick(fin, Qt::LeftButton);
    EXPECT_EQ(t.robot.count(), 1);
    EXPECT_TRUE(ProxyFixture::focusSur(fin));
    EXPECT_EQ(debut->text(), QStringLiteral("abc"));
}

// With chk=0 a stored password is still loaded and shown; it is the save that empties it, since
// the box is unchecked.
TEST(FProxy, UncheckedMemoryEraseAKeptPasswordAtTheNextSave) {
    ProxyFixture t;
    const QString garde = ProtegerMotDePasse(QStringLiteral("gardé"));
    t.vz(QStringLiteral("[Proxy]\nchk=0\ntxt-3=") + garde + u'\n');
    t.ouvrir();
    EXPECT_EQ(t.controle<QLineEdit>("txt3")->text(), QStringLiteral("gardé"));
    QTest::mouseClick(t.controle<QPushButton>("cmd1"), Qt::LeftButton);
    // The key must remain with an empty value. Reading the value alone would not tell an empty key
    // from a missing one.
    EXPECT_TRUE(platform::ini::hasKey(t.vzIni(), QStringLiteral("Proxy"), QStringLiteral("txt-3")));
    EXPECT_EQ(valeur(t, "txt-3"), QString());
    EXPECT_EQ(valeur(t, "chk"), QStringLiteral("0"));
}

// Follows one password through the whole cycle: read from the form made by Brouiller, shown clear,
// saved in the form that starts with sb1:, then read back from that.
TEST(FProxy, ScrambledPasswordLoadsClearAndIsSavedProtected) {
    ProxyFixture t;
    const QString clair = QStringLiteral("Mot2Passe-été");
    t.vz(QStringLiteral("[Proxy]\nchk=1\nopt=1\ntxt-3=") + Brouiller(clair) + u'\n');
    t.ouvrir();
    EXPECT_TRUE(t.controle<QCheckBox>("chk")->isChecked());
    EXPECT_EQ(t.controle<QLineEdit>("txt3")->text(), clair);

    QTest::mouseClick(t.controle<QPushButton>("cmd1"), Qt::LeftButton);
    const QString stocke = valeur(t, "txt-3");
    EXPECT_TRUE(stocke.startsWith(QStringLiteral("sb1:")));
    const QByteArray fichier = t.octetsVz();
    // The clear text is sought in both encodings because é is one byte in code page 1252 and two
    // in UTF-8; a single search could miss it. The scrambled form must be gone too, as leaving it
    // would undo the gain of the protected one.
    EXPECT_FALSE(fichier.contains(platform::cp1252::encode(clair)));
    EXPECT_FALSE(fichier.contains(clair.toUtf8()));
    EXPECT_FALSE(fichier.contains(platform::cp1252::encode(Brouiller(clair))));

    // The run log never carries it either.
    const QByteArray journal = readFileBytes(t.programme.file(QStringLiteral("MajKRV.log")));
    EXPECT_FALSE(journal.contains(clair.toUtf8()));

    // Opened again, the dialog shows the clear password.
    t.dialogue.reset();
    // The first dialog was destroyed before this, so the text can only come from the file.
    t.ouvrir();
    EXPECT_EQ(t.controle<QLineEdit>("txt3")->text(), clair);
}

TEST(FProxy, LostKeyFileLoadsAnEmptyPassword) {
    ProxyFixture t;
    t.vz(QStringLiteral("[Proxy]\nchk=1\ntxt-3=") + ProtegerMotDePasse(QStringLiteral("perdu")) +
         u'\n');
    // The key goes after the password was protected and before the dialog opens, so the stored
    // value can no longer be read. The dialog then shows an empty field and keeps the box checked.
    // A failed removal stops the test, since the key would still be there.
    ASSERT_TRUE(QFile::remove(cheminFichierCle()));
    t.ouvrir();
    EXPECT_EQ(t.controle<QLineEdit>("txt3")->text(), QString());
    EXPECT_TRUE(t.controle<QCheckBox>("chk")->isChecked());
}

// Enters the settings by hand and reads them back with LireReglagesConnexion, so a key name that
// differed between the writer and the reader would show here. The option is clicked first, because
// the fields are disabled in direct mode.
TEST(FProxy, SavedKeysAreThoseTheCheckReads) {
    ProxyFixture t;
    t.ouvrir();
    QTest::mouseClick(t.controle<QRadioButton>("opt1"), Qt::LeftButton);
    QTest::keyClicks(t.controle<QLineEdit>("txt0"), QStringLiteral("127.0.0.1"));
    QTest::keyClicks(t.controle<QLineEdit>("txt1"), QStringLiteral("8888"));
    QTest::keyClicks(t.controle<QLineEdit>("txt4"), QStringLiteral("08:00"));
    QTest::keyClicks(t.controle<QLineEdit>("txt5"), QStringLiteral("18:30"));
    // The box is 255 / 15 = 17 pixels high, so this point lies on its mark, halfway down.
    QTest::mouseClick(t.controle<QCheckBox>("chkWE"), Qt::LeftButton, {}, QPoint(4, 8));
    QTest::mouseClick(t.controle<QPushButton>("cmd1"), Qt::LeftButton);

    const ReglagesConnexion lus = LireReglagesConnexion(t.vzIni());
    EXPECT_EQ(lus.opt, 1);
    EXPECT_EQ(lus.adresse, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(lus.port, QStringLiteral("8888"));
    EXPECT_EQ(lus.debut, QStringLiteral("08:00"));
    EXPECT_EQ(lus.fin, QStringLiteral("18:30"));
    EXPECT_EQ(lus.chkWE, 1);
}

} // namespace

namespace {

// The opening function blocks until the dialog closes, so the observations are made from a timer
// that runs in the dialog's event loop and ends by clicking cmd0. The timer must be started before
// the call.
TEST(FProxy, OpeningFunctionShowsTheDialogModallyUntilClosed) {
    ProxyFixture t;
    // A QPointer becomes null when its object is destroyed, which lets the test see the end of the
    // dialog without touching freed memory.
    QPointer<fProxy> vu;
    bool modal = false;
    QWidget* parent = nullptr;
    QTimer fermer;
    QObject::connect(&fermer, &QTimer::timeout, [&] {
        auto* d = qobject_cast<fProxy*>(QApplication::activeModalWidget());
        // Skips the ticks before the dialog appears and those that come after it was handled.
        if (!d || vu)
            return;
        vu = d;
        // Copied while the dialog exists, since it can no longer be asked after the call returns.
        modal = d->isModal();
        parent = d->parentWidget();
        QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("cmd0")), Qt::LeftButton);
    });
    fermer.start(10);
    QWidget fenetre;
    fenetre.show();
    OuvrirParametresConnexion(&fenetre);
    EXPECT_TRUE(modal);
    EXPECT_EQ(parent, &fenetre);
    EXPECT_TRUE(vu.isNull()); // the dialog lives only while it is open
}

} // namespace
