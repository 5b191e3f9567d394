// Fault table, network: a server or a proxy that fails, first on the version page, then on the
// archive. The user is told by the connection-error notice and the notice naming the error;
// the window stays open, the temporary folder stays empty and the installation as it was.
// The transfer's own codes and states for each fault: tests/platform/transfer_test.cpp.

#include "scene.h"

#include "runtime_error.h"
#include "valeurs_run.h"

using namespace faults;
namespace err = platform::err;

namespace {

// One row serves both suites: servir is handed the path and the body that a healthy server would
// give there, sets up the fault and returns the address to use. Rows are shared constants, so
// servir is a plain function pointer and its lambdas capture nothing; whatever has to outlive the
// call goes into the Scene.
struct Faute {
    const char* name;
    friend void PrintTo(const Faute& c, std::ostream* os) { *os << c.name; }
    // Serves `corps` at `chemin` with the fault; returns the address the program is given.
    QString (*servir)(Scene& s, const QString& chemin, const QByteArray& corps);
    // Goes with description into texteInattendu, which builds the exact text expected in the
    // trap's notice.
    int numero;              // the run-time error the user is told of
    const char* description; // as the notice shows it
};

// An address on a loopback port where nothing listens, so the connection is refused at once.
// chemin is appended as it is and must begin with a slash.
QString fermee(const QString& chemin) {
    return QStringLiteral("http://127.0.0.1:%1").arg(testpeer::freeLoopbackPort()) + chemin;
}

const Faute kRefuse{"refused",
                    [](Scene&, const QString& c, const QByteArray&) { return fermee(c); },
                    err::TransferConnect, "Impossible de se connecter au serveur"};
const Faute kDns{"dnsFailure",
                 [](Scene&, const QString& c, const QByteArray&) {
                     // The .invalid top-level domain is reserved and never resolves, so the row
                     // does not depend on which names exist.
                     return QStringLiteral("http://nom-inexistant.invalid") + c;
                 },
                 err::TransferResolve, "Nom d'hôte introuvable"};
// Nothing is served at the path, and the server's own answer to an unknown path is the fault.
const Faute k404{"notFound",
                 [](Scene& s, const QString& c, const QByteArray&) { return s.serveur.url(c); },
                 err::TransferHttp, "Le serveur a répondu par une erreur (404)"};
const Faute k500{"serverError",
                 [](Scene& s, const QString& c, const QByteArray&) {
                     s.serveur.serve(c, "<html>Erreur interne</html>", 500, "text/html");
                     return s.serveur.url(c);
                 },
                 err::TransferHttp, "Le serveur a répondu par une erreur (500)"};
const Faute kBoucle{"redirectLoop",
                    [](Scene& s, const QString& c, const QByteArray&) {
                        // The path redirects to itself, so following it never reaches a body. The
                        // notice gives the redirections as the reason, where the other HTTP rows
                        // give a status number.
                        s.serveur.redirect(c, c);
                        return s.serveur.url(c);
                    },
                    err::TransferHttp,
                    "Le serveur a répondu par une erreur (trop de redirections)"};
const Faute kCourt{"shorterThanAnnounced",
                   [](Scene& s, const QString& c, const QByteArray& corps) {
                       // The 15 bytes of the version text, for instance, are announced as 5015.
                       // The row expects a failed transfer, not a timeout as when the server
                       // stalls.
                       s.serveur.announceLength(c, corps, corps.size() + 5000);
                       return s.serveur.url(c);
                   },
                   err::TransferFailed, "Le transfert a échoué"};
const Faute kArret{"stallsHalfWay",
                   [](Scene& s, const QString& c, const QByteArray& corps) {
                       // For the version text, 7 of the 15 bytes are sent before the silence. The
                       // short limits set in Scene::normal() keep the wait to a few seconds.
                       s.serveur.stallAfter(c, corps, corps.size() / 2);
                       return s.serveur.url(c);
                   },
                   err::TransferTimeout, "Le délai d'attente de la requête a expiré"};
const Faute kProxy{
    "proxyRefuses",
    [](Scene& s, const QString& c, const QByteArray& corps) {
        // The body is served properly, so only the proxy, a port where nothing listens, can make
        // the row fail.
        s.serveur.serve(c, corps);
        // TélécharAuto=1 is repeated beside the proxy because the archive suite has already set it
        // through the same vz call, and needs it still ticked after this one.
        s.vz(QStringLiteral(
                 "[Paramétrage]\nTélécharAuto=1\n[Proxy]\nopt=1\ntxt-0=127.0.0.1\ntxt-1=") +
             QString::number(testpeer::freeLoopbackPort()) + u'\n');
        return s.serveur.url(c);
    },
    err::TransferConnect, "Impossible de se connecter au serveur"};
const Faute kAutoSigne{"selfSignedHttps",
                       [](Scene& s, const QString& c, const QByteArray& corps) {
                           // The Scene owns this server, since it must still be answering when the
                           // check runs, long after this lambda has returned.
                           s.autreServeur = std::make_unique<testpeer::HttpServer>(
                               testpeer::HttpServer::Scheme::Https);
                           s.autreServeur->serve(c, corps);
                           return s.autreServeur->url(c);
                       },
                       err::TransferCertificate, "Le certificat du serveur n'est pas valide"};

// Compares title and text of every notice, in order. The count is asserted first so that the loop
// never indexes past the notices; a failed assertion leaves this helper only, and the calling test
// goes on to its other checks.
void attendreNotices(const Scene& s, const QList<std::pair<QString, QString>>& attendues) {
    ASSERT_EQ(s.robot.count(), attendues.size()) << s.titres().join(u'|').toStdString();
    for (qsizetype i = 0; i < attendues.size(); ++i) {
        EXPECT_EQ(s.robot.notices()[i].title, attendues[i].first) << i;
        EXPECT_EQ(s.robot.notices()[i].text, attendues[i].second) << i;
    }
}

// The version page.
class PageEnPanne : public ::testing::TestWithParam<Faute> {};

TEST_P(PageEnPanne, ConnectionImpossibleAndNothingWritten) {
    const Faute& c = GetParam();
    Scene s;
    s.installerKorvane();
    // servir has to run before normal(): the address it returns, and for the proxy row the
    // settings it writes, must exist when the window is loaded.
    const QString page = c.servir(s, QStringLiteral("/version.htm"), kPublie.toUtf8());
    fVerifMaj& f = s.normal(page);
    // Taken once the window is loaded, so that files written while setting up do not count as
    // differences.
    const Scene::Photo avant = s.photo();

    s.verifier();

    attendreNotices(s,
                    {{kTitreEtat, kTexteEtat},
                     {kTitreInattendue, texteInattendu(c.numero, QString::fromUtf8(c.description))},
                     {kTitreImpossible, QStringLiteral("Connexion impossible")}});
    EXPECT_TRUE(f.journal().lignes().contains(QStringLiteral("Erreur de connexion...")));
    EXPECT_EQ(s.run.EchecMaj, -1);
    EXPECT_FALSE(s.termine()) << "the window stays open for another try";
    EXPECT_EQ(s.requetes(QStringLiteral("/maj.php")), 0);
    EXPECT_EQ(Scene::ecarts(avant, s.photo()), Ecarts{});
}

// Bytes keep coming, so the 2-second stall limit does not apply; the 3-second limit on a whole
// text does. The 200 spaces make 215 bytes in all, over three minutes at this pace, so the page
// cannot finish first.
const Faute kGoutte{"oneByteASecond",
                    [](Scene& s, const QString& c, const QByteArray&) {
                        s.serveur.drip(c, QByteArray(200, ' ') + kPublie.toUtf8());
                        return s.serveur.url(c);
                    },
                    err::TransferTimeout, "Le délai d'attente de la requête a expiré"};
// The size limit has to stop this one before the time limit does, hence an error other than that
// of the slow page.
const Faute kSansFin{"endless",
                     [](Scene& s, const QString& c, const QByteArray&) {
                         s.serveur.endless(c);
                         return s.serveur.url(c);
                     },
                     err::TransferTooLarge, "La réponse du serveur est trop grande"};

// kGoutte serves the version text whatever body it is given, so it belongs to this table only. The
// names become part of the test names: letters, digits and underscores, each used once per table.
INSTANTIATE_TEST_SUITE_P(Table, PageEnPanne,
                         ::testing::Values(kRefuse, kDns, k404, k500, kBoucle, kCourt, kArret,
                                           kGoutte, kSansFin, kProxy, kAutoSigne),
                         [](const auto& info) { return std::string(info.param.name); });

// The archive, once the version is known (given by the launch file, so that no page is
// fetched) and automatic download is ticked: the download fails before anything is changed.
class ArchiveEnPanne : public ::testing::TestWithParam<Faute> {};

TEST_P(ArchiveEnPanne, NothingInstalledNothingLeft) {
    const Faute& c = GetParam();
    Scene s;
    s.installerKorvane();
    s.telechargementAuto();
    const QString zip = s.miseAJour();
    const QString archive = c.servir(s, QStringLiteral("/maj.php"), fixtures::readFile(zip));
    // The fault is set at the bare path; the query is added only to the address the program
    // receives, as in Scene's default address.
    fVerifMaj& f = s.normal({}, archive + QStringLiteral("?f=majkrv.zip"),
                            QStringLiteral("VersionNet=") + kPublie + u'\n');
    const Scene::Photo avant = s.photo();

    s.verifier();

    // One notice fewer than for the page: the version is already known, so the check itself is not
    // reported as impossible.
    attendreNotices(
        s, {{kTitreEtat, kTexteEtat},
            {kTitreInattendue, texteInattendu(c.numero, QString::fromUtf8(c.description))}});
    EXPECT_TRUE(f.journal().lignes().contains(QStringLiteral("Veuillez patienter...")));
    EXPECT_FALSE(s.termine()) << "the error goes to the check's trap; the window stays open";
    EXPECT_TRUE(s.korvaneRelance());
    EXPECT_EQ(platform::pointer(), platform::Pointer::Arrow);
    // The photo covers the temporary folder too, so a half-received archive left there would show
    // as an added path.
    EXPECT_EQ(Scene::ecarts(avant, s.photo()), Ecarts{});
}

// Here the limit is maxFileBytes, which Scene::normal() sets to 8 MiB.
const Faute kArchiveSansFin{"endless",
                            [](Scene& s, const QString& c, const QByteArray&) {
                                s.serveur.endless(c, "application/zip");
                                return s.serveur.url(c);
                            },
                            err::TransferTooLarge, "La réponse du serveur est trop grande"};

INSTANTIATE_TEST_SUITE_P(Table, ArchiveEnPanne,
                         ::testing::Values(kRefuse, kDns, k404, k500, kBoucle, kCourt, kArret,
                                           kArchiveSansFin, kProxy, kAutoSigne),
                         [](const auto& info) { return std::string(info.param.name); });

// More body than announced: the transfer takes what was announced, which is all it can know.
// A version page cut short is no version text; an archive cut short is a damaged archive.
TEST(PlusLongQueAnnonce, VersionPageIsCutToTheAnnouncedLength) {
    Scene s;
    s.installerKorvane();
    // Four bytes of "2 du 01/02/2006" leave "2 du": the transfer succeeds, and the fault appears
    // only when the text is read.
    s.serveur.announceLength(QStringLiteral("/version.htm"),
                             kPublie.toUtf8() + "<html>suite</html>", 4);
    s.normal();
    const Scene::Photo avant = s.photo();

    s.verifier();

    EXPECT_EQ(s.run.VersionSite, QStringLiteral("2 du"));
    // The date of "2 du" cannot be read: the check's trap names the error, and the run ends there.
    attendreNotices(s, {{kTitreInattendue,
                         texteInattendu(err::TypeMismatch, QStringLiteral("Type incompatible"))}});
    EXPECT_FALSE(s.termine());
    EXPECT_EQ(s.requetes(QStringLiteral("/maj.php")), 0);
    EXPECT_EQ(Scene::ecarts(avant, s.photo()), Ecarts{});
}

TEST(PlusLongQueAnnonce, ArchiveCutShortIsDamaged) {
    Scene s;
    s.installerKorvane();
    s.telechargementAuto();
    const QByteArray octets = fixtures::readFile(s.miseAJour());
    // The 100 extra bytes are never taken and the last 30 of the real archive are lost. A zip ends
    // with a directory record of at least 22 bytes, so the archive arrives without its end.
    s.serveur.announceLength(QStringLiteral("/maj.php"), octets + QByteArray(100, 'x'),
                             octets.size() - 30);
    s.normal({}, {}, QStringLiteral("VersionNet=") + kPublie + u'\n');
    const Scene::Photo avant = s.photo();

    s.verifier();

    attendreNotices(s, {{kTitreDecompression, QStringLiteral("Le fichier zip est corrompu.")},
                        {kTitreNonEffectuee, kEchecKorvane}});
    // The run ends here, whereas a failed transfer leaves the window open: the download succeeded
    // and the extraction is what failed.
    EXPECT_TRUE(s.termine());
    EXPECT_TRUE(s.korvaneRelance());
    Scene::Photo apres = s.photo();
    // The backup's content is checked before its entry is erased from the photo; left in, it would
    // be reported as an added path.
    EXPECT_EQ(fixtures::readFile(s.surC(QStringLiteral("Program Files/ORBA/orba.bak"))),
              "ancien exe");
    apres.erase("C:/Program Files/ORBA/orba.bak"); // the backup comes before the extraction
    EXPECT_EQ(Scene::ecarts(avant, apres), Ecarts{});
}

} // namespace
