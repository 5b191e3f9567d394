// The connection choice of a check: journal lines, highlighted line, and what the transfer
// component is given, for the proxy settings, the daily window and the week-end rule.
#include "verification_fixture.h"

#include "proxy_tinyproxy.h"

#include <gtest/gtest.h>

namespace {

// One row of the connection table: the settings and the moment of the check go in, and the journal
// lines, highlight and proxy values expected from them come out. The parameterised test below
// reads the row field by field.
struct CasConnexion {
    const char* nom;
    const char* proxy; // section "Proxy" of vz.ini, nullptr: no vz.ini
    QDateTime quand;
    QStringList lignes; // lines after the header
    int surlignee;      // index among those lines
    // 0 in the rows that connect directly, 2 in those that go through the proxy.
    int acces;
    // Compared when the access type is NamedProxy; the direct rows leave it empty.
    const char* texteProxy;
};

// Fixed dates, so that the week-end rule gives the same result whatever day the tests run. The
// seconds serve the row that checks 18:00:59.
const QDateTime mercredi(int h, int m, int s = 0) {
    return {QDate(2026, 12, 16), QTime(h, m, s)};
}
const QDateTime samedi(int h, int m) {
    return {QDate(2026, 12, 19), QTime(h, m)};
}
const QDateTime dimanche(int h, int m) {
    return {QDate(2026, 12, 20), QTime(h, m)};
}

const QString kDirecte = QStringLiteral("Connexion directe");
const QString kProxy = QStringLiteral("Connexion par votre proxy");
const QString kAdresse = QStringLiteral("10.0.0.9:3128");

class RegleDeConnexion : public ::testing::TestWithParam<CasConnexion> {};

// Runs a whole check for one row, then compares what was recorded in t.instant. Settings and clock
// have to be in place before verifier(), which makes the choice.
TEST_P(RegleDeConnexion, ChoosesTheWayAndSaysItInTheJournal) {
    const CasConnexion& c = GetParam();
    Verification t;
    // A null pointer leaves vz.ini unwritten, which is a different case from a [Proxy] section
    // without values.
    if (c.proxy)
        t.vz(QStringLiteral("[Proxy]\n") + QString::fromUtf8(c.proxy));
    t.horloge = c.quand;
    // The published version comes from the launch settings: nothing is fetched.
    t.normal(QStringLiteral("2 du 01/02/2008"), QStringLiteral("VersionNet=2 du 01/02/2008\n"));
    t.verifier();
    // The header of this mode takes six lines, as HeaderOfEachModeAndVersionNet checks. A shorter
    // journal stops the test here, before the offsets below lose their meaning.
    ASSERT_GE(t.instant.lignes.size(), 6);
    EXPECT_EQ(t.instant.lignes.mid(6), c.lignes);
    EXPECT_EQ(t.instant.selection, 6 + c.surlignee);
    EXPECT_EQ(t.instant.acces, c.acces);
    if (c.acces == platform::Transfer::NamedProxy) {
        EXPECT_EQ(t.instant.proxy, QString::fromUtf8(c.texteProxy));
    }
    // The same progress is expected whichever way was chosen.
    EXPECT_EQ(t.instant.progression, 75);
    EXPECT_TRUE(t.serveur.requests().isEmpty());
}

// A window from 08:00 to 18:00 with the week-end rule off. kFenetreWE differs in chkWE alone, so a
// changed result between the two comes from that rule.
const char* kFenetre = "opt=1\ntxt-0=10.0.0.9\ntxt-1=3128\ntxt-4=08:00\ntxt-5=18:00\nchkWE=0\n";
const char* kFenetreWE = "opt=1\ntxt-0=10.0.0.9\ntxt-1=3128\ntxt-4=08:00\ntxt-5=18:00\nchkWE=1\n";

// The window includes its last minute: 18:00:59 still takes the proxy, 18:01 and 07:59 do not. A
// window from 22:00 to 06:00 does not wrap, so 23:00 is direct. With one time alone there is no
// window, and the proxy serves even at 03:00. The week-end rule wins over the window and also
// applies without one. When a window lets the proxy through, the address line is highlighted (1);
// without a window it is the line above (0).
INSTANTIATE_TEST_SUITE_P(
    Cas, RegleDeConnexion,
    ::testing::Values(
        CasConnexion{"sans vz.ini", nullptr, mercredi(10, 0), {kDirecte}, 0, 0, ""},
        CasConnexion{"proxy sans horaires",
                     "opt=1\ntxt-0=10.0.0.9\ntxt-1=3128\n",
                     dimanche(3, 0),
                     {kProxy, kAdresse},
                     0,
                     2,
                     "10.0.0.9:3128"},
        CasConnexion{"fin de fenêtre, secondes ignorées",
                     kFenetre,
                     mercredi(18, 0, 59),
                     {kProxy, kAdresse},
                     1,
                     2,
                     "10.0.0.9:3128"},
        CasConnexion{"après la fenêtre", kFenetre, mercredi(18, 1), {kDirecte}, 0, 0, ""},
        CasConnexion{"avant la fenêtre", kFenetre, mercredi(7, 59), {kDirecte}, 0, 0, ""},
        CasConnexion{"fenêtre sur minuit",
                     "opt=1\ntxt-0=a\ntxt-1=1\ntxt-4=22:00\ntxt-5=06:00\n",
                     mercredi(23, 0),
                     {kDirecte},
                     0,
                     0,
                     ""},
        CasConnexion{"un seul horaire",
                     "opt=1\ntxt-0=10.0.0.9\ntxt-1=3128\ntxt-4=08:00\n",
                     mercredi(3, 0),
                     {kProxy, kAdresse},
                     0,
                     2,
                     "10.0.0.9:3128"},
        CasConnexion{"samedi exclu", kFenetreWE, samedi(10, 0), {kDirecte}, 0, 0, ""},
        CasConnexion{"dimanche exclu sans horaires",
                     "opt=1\ntxt-0=h\ntxt-1=1\nchkWE=1\n",
                     dimanche(10, 0),
                     {kDirecte},
                     0,
                     0,
                     ""},
        CasConnexion{"semaine avec exclusion",
                     kFenetreWE,
                     mercredi(10, 0),
                     {kProxy, kAdresse},
                     1,
                     2,
                     "10.0.0.9:3128"},
        CasConnexion{"opt 0",
                     "opt=0\ntxt-0=h\ntxt-1=1\ntxt-4=08:00\ntxt-5=18:00\nchkWE=1\n",
                     mercredi(10, 0),
                     {kDirecte},
                     0,
                     0,
                     ""},
        CasConnexion{"adresse et port vides",
                     "opt=1\n",
                     mercredi(10, 0),
                     {kProxy, QStringLiteral(":")},
                     0,
                     2,
                     ":"},
        CasConnexion{
            "opt illisible", "opt=oui\ntxt-0=h\ntxt-1=1\n", mercredi(10, 0), {kDirecte}, 0, 0, ""}),
    [](const auto& info) {
        // GoogleTest accepts ASCII letters, digits and underscores in these names.
        // isLetterOrNumber() alone would let "ê" through, hence the test against 127: "fin de
        // fenêtre, secondes ignorées" becomes "fin_de_fen_tre__secondes_ignor_es". Row names must
        // still differ after this replacement, as duplicates are refused.
        QString nom = QString::fromUtf8(info.param.nom);
        for (QChar& ch : nom)
            if (!ch.isLetterOrNumber() || ch.unicode() > 127)
                ch = u'_';
        return nom.toStdString();
    });

// "8h00" is not a time that converts: the check shows a type error notice, then carries on with a
// direct connection instead of stopping.
TEST(RegleDeConnexion, AStoredTimeThatDoesNotConvertIsReportedThenDirect) {
    Verification t;
    t.vz(QStringLiteral("[Proxy]\nopt=1\ntxt-0=h\ntxt-1=1\ntxt-4=8h00\ntxt-5=18:00\n"));
    t.normal(QStringLiteral("2 du 01/02/2008"), QStringLiteral("VersionNet=2 du 01/02/2008\n"));
    t.verifier();
    // Other notices may follow, so the first one is examined and the count is a minimum.
    ASSERT_GE(t.robot.count(), 1);
    EXPECT_EQ(t.robot.notices().first().title, QStringLiteral("Attention ! Erreur innatendue"));
    EXPECT_EQ(t.robot.notices().first().text,
              QStringLiteral("Type incompatible\r\n(Erreur 13 dans la procédure 'VérifierMAJ')"));
    // The notice let events run before the journal was rebuilt: read the journal at the end.
    const QStringList lignes = t.fenetre->journal().lignes();
    // Seven lines at least, so that index 6, the first after the header, exists.
    ASSERT_GE(lignes.size(), 7);
    EXPECT_EQ(lignes[6], kDirecte);
    EXPECT_EQ(t.inet.accessType(), 0);
}

// Sends the page request through a tinyproxy on the local machine. No times and no chkWE are
// stored, so the result does not depend on when the test runs. No VersionNet is given either,
// which makes the check fetch the page.
TEST(RegleDeConnexion, ThePageGoesThroughARealProxy) {
    testpeer::ProxyTinyproxy proxy;
    Verification t;
    t.page("2 du 01/02/2008\r\n");
    t.vz(QStringLiteral("[Proxy]\nopt=1\ntxt-0=127.0.0.1\ntxt-1=%1\n").arg(proxy.port()));
    t.normal();
    t.verifier();
    EXPECT_EQ(t.instant.acces, platform::Transfer::NamedProxy);
    // A client writes the full URL in the request line when it talks to a proxy, and just the path
    // when it talks to the server. Finding the full URL in the proxy's log therefore proves the
    // route.
    EXPECT_TRUE(proxy.log().contains(QStringLiteral("GET ") +
                                     t.serveur.url(QStringLiteral("/version.htm"))))
        << proxy.log().toStdString();
    // Up to date through the proxy.
    ASSERT_EQ(t.robot.count(), 1);
    EXPECT_EQ(t.robot.last().title, QStringLiteral("Mise à jour inutile"));
}

// Without a connection the check ends at its notice: journal and progress stay as they were and
// the server sees no request.
TEST(Verification, NotConnectedShowsOnlyItsNotice) {
    Verification t;
    fVerifMaj& f = t.normal();
    // An arbitrary value set beforehand, so that a reset or an advance of the progress would show.
    f.setProgression(12);
    const QStringList avant = f.journal().lignes();
    platform::hooks().connected = [] { return false; };
    t.verifier();
    ASSERT_EQ(t.robot.count(), 1);
    EXPECT_EQ(t.robot.last().title, QStringLiteral("Internet - Connexion impossible"));
    EXPECT_EQ(t.robot.last().text, QStringLiteral("Vous n'êtes pas connecté à Internet !"));
    EXPECT_EQ(t.robot.last().buttons, QStringList{QStringLiteral("OK")});
    EXPECT_EQ(f.journal().lignes(), avant);
    EXPECT_EQ(f.progression(), 12);
    EXPECT_TRUE(t.serveur.requests().isEmpty());
}

TEST(Verification, HeaderOfEachModeAndVersionNet) {
    {
        // With VersionNet given, the version is taken from it: no reception line in the journal,
        // and VersionSite holds the same text.
        Verification t;
        t.vz(QStringLiteral("[Paramétrage]\nMajAuto=0\n"));
        t.normal(QStringLiteral("2 du 01/02/2008"), QStringLiteral("VersionNet=2 du 01/02/2008\n"));
        t.verifier();
        EXPECT_EQ(t.instant.lignes.mid(0, 6),
                  (QStringList{QStringLiteral("Vérification de la version de 'Korvane'"),
                               QStringLiteral("Votre version : 2 du 01/02/2008"),
                               QStringLiteral("'Korvane' est installé dans :"),
                               QStringLiteral("C:\\ORBA\\orba.exe"),
                               QStringLiteral("Appuyez sur 'Vérifier la version'"),
                               QStringLiteral("pour démarrer la vérification")}));
        EXPECT_FALSE(t.fenetre->journal().lignes().contains(QStringLiteral("Réception ...")));
        EXPECT_EQ(t.run.VersionSite, QStringLiteral("2 du 01/02/2008"));
    }
    {
        // The USB key mode has a header of four lines, so the connection line comes at index 4
        // instead of 6. It is direct, as no [Proxy] section is stored.
        Verification t;
        t.vz(QStringLiteral("[Paramétrage]\nMajAuto=1\n"));
        t.page("4 du 01/01/2010");
        t.cle(QStringLiteral("4 du 01/01/2010"));
        t.verifier();
        EXPECT_EQ(t.instant.lignes.mid(0, 5),
                  (QStringList{QStringLiteral("Vérification de la version de votre clé USB"),
                               QStringLiteral("Votre version : 4 du 01/01/2010"),
                               QStringLiteral("Votre clé USB est connectée à : E:\\"),
                               QStringLiteral("Ne la déconnectez pas !"), kDirecte}));
        EXPECT_TRUE(t.fenetre->journal().lignes().contains(QStringLiteral("Réception ...")));
        // The whole list is compared: the page is requested once and nothing else is.
        EXPECT_EQ(t.serveur.requests(), QStringList{QStringLiteral("/version.htm")});
    }
}

} // namespace
