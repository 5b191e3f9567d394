// Fault table, rights: Korvane's folder cannot be written by this user (on Windows, C:\Program
// Files without administrator rights). The user is told before anything is downloaded or closed;
// where the system can (Windows), MajKRV offers to start again as an administrator with the same
// launch settings file. Either way nothing of the installation changes.
#include "scene.h"

#include "system.h"
#include "valeurs_run.h"

using namespace faults;

namespace {

const QString kTitreDroits = QStringLiteral("Attention ! Droits insuffisants");
const QString kConstat = QStringLiteral(
    "Le dossier C:\\Program Files\\ORBA\\ ne peut pas être modifié avec vos droits actuels.");

// Korvane's folder is the one this user may not write; any other folder is.
struct DossierProtege {
    QString dossier;
    explicit DossierProtege(const Scene& s)
        : dossier(QDir::cleanPath(s.surC(QStringLiteral("Program Files/ORBA")))) {
        platform::hooks().folderWritable = [d = dossier](const QString& hote) {
            return QDir::cleanPath(hote) != d;
        };
    }
};

struct RightsCase {
    const char* name;
    friend void PrintTo(const RightsCase& c, std::ostream* os) { *os << c.name; }
    bool automatique;    // TélécharAuto: no question before the download
    bool elevation;      // the system can start a program as an administrator
    const char* reponse; // the caption clicked in the rights notice
    bool relance;        // started again as an administrator
};

class Rights : public ::testing::TestWithParam<RightsCase> {};

} // namespace

TEST_P(Rights, ToldBeforeAnythingIsDownloadedOrClosed) {
    const RightsCase& c = GetParam();
    Scene s;
    s.installerKorvane();
    if (c.automatique)
        s.telechargementAuto();
    s.publierArchive(s.miseAJour());
    const DossierProtege protege(s);
    QStringList relances;
    if (c.elevation)
        platform::hooks().startElevated = [&](const QString& arguments) {
            relances << arguments;
            return true;
        };
    s.normal({}, {}, QStringLiteral("VersionNet=") + kPublie + u'\n');
    const Scene::Photo avant = s.photo();
    if (!c.automatique)
        s.robot.click(QStringLiteral("Lancer la mise à jour"));
    s.robot.click(QString::fromUtf8(c.reponse));

    s.verifier();

    const qsizetype droits = c.automatique ? 0 : 1;
    ASSERT_EQ(s.robot.count(), droits + 1) << s.titres().join(u'|').toStdString();
    const NoticeRobot::Notice& avis = s.robot.notices()[droits];
    EXPECT_EQ(avis.title, kTitreDroits);
    EXPECT_TRUE(avis.text.startsWith(kConstat)) << avis.text.toStdString();
    EXPECT_EQ(avis.buttons, c.elevation ? QStringList({"Oui", "Non"}) : QStringList({"OK"}));
    EXPECT_EQ(s.requetes(QStringLiteral("/maj.php")), 0) << "nothing downloaded";
    EXPECT_TRUE(recorded().closedWindows.isEmpty()) << "Korvane stays open";
    EXPECT_TRUE(recorded().started.isEmpty());
    EXPECT_EQ(Scene::ecarts(avant, s.photo()), Ecarts{});
    EXPECT_EQ(relances, c.relance ? QStringList{s.run.FichierLancement} : QStringList{})
        << "the same launch settings file";
    EXPECT_EQ(s.termine(), c.relance);
    if (c.relance) {
        EXPECT_EQ(recorded().endReasons, QStringList{"relancé en administrateur"});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Rights,
    ::testing::Values(RightsCase{"linuxAfterTheQuestion", false, false, "OK", false},
                      RightsCase{"linuxAutomaticDownload", true, false, "OK", false},
                      RightsCase{"windowsYes", false, true, "Oui", true},
                      RightsCase{"windowsNo", false, true, "Non", false},
                      RightsCase{"windowsAutomaticYes", true, true, "Oui", true}),
    [](const auto& info) { return std::string(info.param.name); });
