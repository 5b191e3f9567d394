// Korvane as it really closes: at once, in a few seconds while it saves its work, or only once
// its user has answered its own question. Nothing of the installation moves before Korvane's
// process has ended; past the bound MajKRV asks, and "Annuler" leaves everything as it was.
#include "scene.h"

#include <QFileInfo>

using namespace e2e;

namespace {

constexpr auto kEnd = 20s;
const QString kAttente = QStringLiteral("Attention ! Fichier en cours d'utilisation");
const QString kQuestionKorvane = QStringLiteral("Korvane - Enregistrer");

// The version that the old Korvane read in its version.txt as it ended: the installed one when
// nothing of the installation was replaced while it still ran.
QString versionAtEnd(const QStringList& notes, qint64 pid) {
    const QString prefix = QStringLiteral("ended %1 ").arg(pid);
    for (const QString& note : notes)
        if (note.startsWith(prefix))
            return note.mid(prefix.size());
    return {};
}

} // namespace

struct Lenteur {
    const char* name;
    int secondes;
};

void PrintTo(const Lenteur& c, std::ostream* os) {
    *os << c.name;
}

class FermetureLente : public Scene, public ::testing::WithParamInterface<Lenteur> {};

// The update begins at once (automatic download), the download is quick: Korvane, still closing,
// must not see its files replaced under it.
TEST_P(FermetureLente, NothingMovesBeforeKorvaneHasEnded) {
    makeArchive(QStringLiteral("Program Files/ORBA"));
    publish(kPublished);
    startServer();
    writeLaunchSettings();
    writeUnattendedOptions();
    const int secondes = GetParam().secondes;
    startOldKorvane(
        secondes > 0 ? QStringList{QStringLiteral("--fermeture-lente"), QString::number(secondes)}
                     : QStringList{});

    startMajKRV();
    ASSERT_TRUE(answer(QStringLiteral("Mise à jour terminée"), QStringLiteral("Return"), 60s));
    ASSERT_TRUE(endedCleanly(kEnd));

    EXPECT_EQ(versionAtEnd(korvaneNotes(), oldKorvanePid()), kInstalled)
        << "Korvane's files were replaced while it still ran: "
        << qPrintable(korvaneNotes().join(u'|'));
    EXPECT_EQ(readFile(korvaneDir + QStringLiteral("/version.txt")), kPublished.toLatin1());
    EXPECT_EQ(readFile(korvaneDir + QStringLiteral("/orba.exe")), newKorvane());
    EXPECT_EQ(noticeTitles(), QStringList{QStringLiteral("Mise à jour terminée")});
    if (secondes > 0) {
        EXPECT_TRUE(journal().contains(QStringLiteral("Fermeture de Korvane en cours...")));
    }
    EXPECT_TRUE(korvaneStartsOnce(kPublished));
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, FermetureLente,
                         ::testing::Values(Lenteur{"AtOnce", 0}, Lenteur{"InThreeSeconds", 3}),
                         [](const auto& info) { return std::string(info.param.name); });

struct Reponse {
    const char* name;
    bool reessayer; // "Réessayer" once Korvane has closed; else "Annuler" while it asks
};

void PrintTo(const Reponse& c, std::ostream* os) {
    *os << c.name;
}

class KorvaneQuiDemande : public Scene, public ::testing::WithParamInterface<Reponse> {};

// Korvane asks "Enregistrer les modifications ?" and waits for its user: past the bound MajKRV
// asks to close it; nothing has moved meanwhile.
TEST_P(KorvaneQuiDemande, TheUpdateWaitsForItsUserThenAsks) {
    const Reponse& c = GetParam();
    makeArchive(QStringLiteral("Program Files/ORBA"));
    publish(kPublished);
    startServer();
    writeLaunchSettings();
    writeUnattendedOptions();
    startOldKorvane({QStringLiteral("--question")});
    const QByteArray exe = readFile(korvaneDir + QStringLiteral("/orba.exe"));
    const QByteArray version = readFile(korvaneDir + QStringLiteral("/version.txt"));
    const auto unchanged = [&] {
        return readFile(korvaneDir + QStringLiteral("/orba.exe")) == exe &&
               readFile(korvaneDir + QStringLiteral("/version.txt")) == version;
    };

    startMajKRV(std::nullopt, {{QStringLiteral("MAJKRV_ATTENTE"), QStringLiteral("2")}});
    const QString question = desktop::waitWindow(majkrvPid(), kAttente, 60s);
    ASSERT_FALSE(question.isEmpty()) << "MajKRV did not ask";
    ASSERT_FALSE(desktop::waitWindow(oldKorvanePid(), kQuestionKorvane, 5s).isEmpty());
    EXPECT_TRUE(journal().contains(QStringLiteral("Fermeture de Korvane en cours...")));
    EXPECT_TRUE(unchanged()) << "a file moved while Korvane still runs";

    if (c.reessayer) {
        // The user answers Korvane, which closes, then MajKRV.
        desktop::pressKey(desktop::waitWindow(oldKorvanePid(), kQuestionKorvane, 5s),
                          QStringLiteral("Return"));
        ASSERT_TRUE(waitOldKorvaneEnd(20s));
        ASSERT_TRUE(answer(kAttente, QStringLiteral("Return")));
        ASSERT_TRUE(answer(QStringLiteral("Mise à jour terminée"), QStringLiteral("Return"), 60s));
        ASSERT_TRUE(endedCleanly(kEnd));
        EXPECT_EQ(versionAtEnd(korvaneNotes(), oldKorvanePid()), kInstalled);
        EXPECT_EQ(readFile(korvaneDir + QStringLiteral("/orba.exe")), newKorvane());
        EXPECT_TRUE(korvaneStartsOnce(kPublished));
    } else {
        ASSERT_TRUE(answer(kAttente, QStringLiteral("Escape")));
        ASSERT_TRUE(answer(QStringLiteral("Attention ! Mise à jour non effectuée"),
                           QStringLiteral("Return")));
        ASSERT_TRUE(endedCleanly(kEnd));
        EXPECT_TRUE(unchanged());
        EXPECT_TRUE(journal().contains(QStringLiteral("Korvane n'a pas été modifié.")));
        EXPECT_FALSE(
            noticeTitles().contains(QStringLiteral("Attention ! Erreur de décompression")));
        // Korvane, still open with its question, is not started a second time.
        EXPECT_TRUE(korvaneStarts(kInstalled).size() == 1) << qPrintable(korvaneNotes().join(u'|'));
        EXPECT_FALSE(waitOldKorvaneEnd(0ms)) << "the open Korvane was closed";
    }
    const QString asked = notice(kAttente).value(QStringLiteral("text")).toString();
    EXPECT_TRUE(asked.contains(QStringLiteral("C:\\Program Files\\ORBA\\orba.exe")))
        << qPrintable(asked);
    EXPECT_EQ(entriesOf(tempDir), QStringList{});
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, KorvaneQuiDemande,
                         ::testing::Values(Reponse{"Reessayer", true}, Reponse{"Annuler", false}),
                         [](const auto& info) { return std::string(info.param.name); });
