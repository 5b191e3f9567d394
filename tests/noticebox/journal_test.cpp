// Every call of TibBox leaves a "notice" line in the run log.
#include "avis_fixture.h"

#include "runlog.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using AvisJournal = AvisTest;

namespace {
// The log holds one JSON object per line. Lines that do not parse, such as the empty piece after
// the last line break, become empty objects without a "kind" and are dropped. A log that cannot be
// opened gives an empty list, which the size check in the test then catches.
QList<QJsonObject> avisDuJournal() {
    QList<QJsonObject> avis;
    QFile f(platform::runlog::path());
    if (!f.open(QIODevice::ReadOnly))
        return avis;
    for (const QByteArray& ligne : f.readAll().split('\n')) {
        const QJsonObject objet = QJsonDocument::fromJson(ligne).object();
        if (objet.value(QStringLiteral("kind")).toString() == QStringLiteral("notice"))
            avis << objet;
    }
    return avis;
}
} // namespace

// Three paths through TibBox: a notice answered with button 1, one silenced by its entry in
// vz.ini, and one shown with no scripted answer.
TEST_F(AvisJournal, ChaqueAvisEstJournalise) {
    robot.click(1);
    TibBox(QStringLiteral("Lancer ?\r\nLa version 2 est publiée."), {},
           QStringLiteral("Lancer la mise à jour"), QStringLiteral("Oui"), QStringLiteral("Non"));
    // Written between the calls so that the second notice finds its key already set to 1.
    ASSERT_TRUE(writeCp1252File(programme.file(QStringLiteral("vz.ini")),
                                QStringLiteral("[TibBox]\nvu=1\n")));
    TibBox(QStringLiteral("Déjà vu"), QStringLiteral("vu"));
    TibBox(QStringLiteral("À propos"), {}, QStringLiteral("Aide"));
    boite().hide();

    const QList<QJsonObject> avis = avisDuJournal();
    ASSERT_EQ(avis.size(), 3);
    EXPECT_EQ(avis[0].value("title").toString(), QStringLiteral("Lancer la mise à jour"));
    EXPECT_EQ(avis[0].value("text").toString(),
              QStringLiteral("Lancer ?\r\nLa version 2 est publiée."));
    EXPECT_EQ(avis[0].value("buttons").toArray(), (QJsonArray{"Oui", "Non"}));
    EXPECT_EQ(avis[0].value("answer").toInt(), 1);
    // A silenced notice is logged like the others, with the default title and button filled in and
    // 0 as its answer.
    EXPECT_EQ(avis[1].value("text").toString(), QStringLiteral("Déjà vu"));
    EXPECT_EQ(avis[1].value("title").toString(), QStringLiteral("Avis"));
    EXPECT_EQ(avis[1].value("buttons").toArray(), (QJsonArray{"OK"}));
    EXPECT_EQ(avis[1].value("answer").toInt(), 0);
    EXPECT_EQ(avis[2].value("title").toString(), QStringLiteral("Aide"));
    EXPECT_EQ(avis[2].value("answer").toInt(), 0);
}
