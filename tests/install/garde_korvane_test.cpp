// The guard of Korvane around an update, by its endings: once Korvane's window was asked to
// close, Korvane is started again exactly once, minimised, unless the update succeeded (then the
// success starts it itself, and the guard starts nothing).

#include "fenetre_fixture.h"
#include "fixtures.h"
#include "korvane.h"
#include "runlog.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

const QString kIntact = QStringLiteral("Korvane n'a pas été modifié.");

struct Fin {
    const char* name;
    friend void PrintTo(const Fin& f, std::ostream* os) { *os << f.name; }
    // What happens to the guard between its making and its end.
    void (*fin)(GardeKorvane& garde, VueMaj& vue);
    int relances;     // starts of Korvane, minimised, by the guard
    int lignesIntact; // journal lines that Korvane is unchanged
};

class GardeKorvaneFins : public ::testing::TestWithParam<Fin>, public FenetreFixture {};

TEST_P(GardeKorvaneFins, StartsKorvaneAgainOnEveryEndingButSuccess) {
    const Fin& c = GetParam();
    const QString exe = lecteur.root() + QStringLiteral("/Korvane/orba.exe");
    fixtures::writeFile(exe, "exe");
    fVerifMaj& vue = charger(QStringLiteral("CléUSB=Non\n"));
    {
        GardeKorvane garde(QStringLiteral("Korvane"),
                           lecteur.windowsPath(QStringLiteral("Korvane\\orba.exe")));
        EXPECT_EQ(recorded().closedWindows, QStringList{QStringLiteral("Korvane")});
        EXPECT_TRUE(recorded().started.isEmpty()) << "nothing is started while the update runs";
        c.fin(garde, vue);
    }
    // Once the guard is gone, the end of the program starts nothing more.
    platform::endProgram(QStringLiteral("fin du test"));

    ASSERT_EQ(recorded().started.size(), c.relances);
    for (const auto& demarre : recorded().started) {
        EXPECT_EQ(demarre.hostPath, exe);
        EXPECT_EQ(demarre.style, platform::WindowStyle::MinimizedFocus);
    }
    EXPECT_EQ(vue.journal().lignes().count(kIntact), c.lignesIntact);
}

INSTANTIATE_TEST_SUITE_P(
    Table, GardeKorvaneFins,
    ::testing::Values(Fin{"success", [](GardeKorvane& g, VueMaj&) { g.desarmer(); }, 0, 0},
                      Fin{"failure", [](GardeKorvane& g, VueMaj& v) { g.signalerIntact(v); }, 1, 1},
                      Fin{"failureThenEnd",
                          [](GardeKorvane& g, VueMaj& v) {
                              g.signalerIntact(v);
                              platform::endProgram(QStringLiteral("échec"));
                          },
                          1, 1},
                      Fin{"programEndedDuringAStep",
                          [](GardeKorvane&, VueMaj&) {
                              platform::endProgram(QStringLiteral("fenêtre principale fermée"));
                          },
                          1, 0},
                      Fin{"errorUnwinds", [](GardeKorvane&, VueMaj&) {}, 1, 0},
                      Fin{"successThenEnd",
                          [](GardeKorvane& g, VueMaj&) {
                              g.desarmer();
                              platform::endProgram(QStringLiteral("Korvane mis à jour"));
                          },
                          0, 0},
                      Fin{"failureTwice",
                          [](GardeKorvane& g, VueMaj& v) {
                              g.signalerIntact(v);
                              g.signalerIntact(v);
                          },
                          1, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// A Korvane that cannot be started again is no error of the update: the run log says why.
TEST(GardeKorvane, AKorvaneThatCannotStartIsNotedInTheRunLog) {
    FenetreFixture f;
    f.charger(QStringLiteral("CléUSB=Non\n"));
    {
        GardeKorvane garde(QStringLiteral("Korvane"),
                           f.lecteur.windowsPath(QStringLiteral("Korvane\\absent.exe")));
    }
    EXPECT_TRUE(recorded().started.isEmpty());
    platform::runlog::flush();
    QFile log(platform::runlog::path());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray lignes = log.readAll();
    EXPECT_TRUE(lignes.contains("\"erreur\"") && lignes.contains("\"numero\":53"))
        << lignes.toStdString();
}

} // namespace
