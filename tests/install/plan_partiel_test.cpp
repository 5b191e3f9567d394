// Which entries an update by ranges fetches, which bytes, and when it downloads the whole archive.
#include "plan_partiel.h"

#include <QHash>
#include <gtest/gtest.h>

#include <initializer_list>

namespace {

// Checks the planning of an update by ranges on made-up catalogues, with no archive and no file on
// disk. archiveDe builds the catalogue, installee plays the disk through two callbacks, and
// PlanifierPartiel compares the two: it gives the changed entries with the ranges to fetch, or a
// Repli telling why the whole archive is needed. The tables name a deviation by the entry's path,
// which must match the catalogue's, without a folder's final slash. PlagesDe, CatalogueCoherent
// and Empreinte are also tested on their own.
constexpr uint64_t Ko = 1024;

// An archive of entries laid end to end from offset 0, the directory after them; the paths in
// the catalogue's block, as the listing gives them.
Catalogue archiveDe(std::initializer_list<std::pair<const char*, uint64_t>> entrees,
                    uint64_t repertoire = 100, uint64_t fin = 22) {
    // Two passes, because the entries' paths are views into c.chemins: appending to the string can
    // move its buffer and leave earlier views dangling. The first pass fills the block and notes
    // where the names start, the second cuts the views.
    Catalogue c;
    std::vector<qsizetype> debuts;
    for (const auto& [nom, longueur] : entrees) {
        debuts.push_back(c.chemins.size());
        c.chemins += QString::fromUtf8(nom);
    }
    debuts.push_back(c.chemins.size());
    uint64_t position = 0;
    size_t n = 0;
    for (const auto& [nom, longueur] : entrees) {
        EntreeCatalogue e;
        e.chemin = QStringView(c.chemins).sliced(debuts[n], debuts[n + 1] - debuts[n]);
        ++n;
        // The slash marks a folder and is then dropped, so b/ is known as b to installee's table
        // and to the digest.
        e.dossier = e.chemin.endsWith(QLatin1Char('/'));
        if (e.dossier)
            e.chemin.chop(1);
        e.position = position;
        e.longueur = longueur;
        // Size and length differ, so a mix-up of the two shows: 100 bytes in the archive give a
        // file of 60. Shorter entries get 0, or the unsigned subtraction would wrap.
        e.taille = longueur > 40 ? longueur - 40 : 0;
        e.empreinte = EmpreinteCrc(uint32_t(qHash(e.chemin)));
        c.entrees.push_back(e);
        position += longueur;
    }
    c.positionRepertoire = position;
    c.longueurRepertoire = repertoire;
    c.tailleArchive = position + repertoire + fin;
    return c;
}

// The installed files: each entry's own content, except those named, which are missing
// ("absent"), of another size ("taille"), of other bytes ("contenu") or unreadable
// ("illisible", "illisible-contenu").
FichiersInstalles installee(const QHash<QString, QString>& ecarts) {
    FichiersInstalles i;
    i.fichier = [ecarts](const EntreeCatalogue& e) {
        const QString ecart = ecarts.value(e.chemin.toString());
        if (ecart == QLatin1String("absent"))
            return FichierEnPlace{FichierEnPlace::Etat::Absent, 0};
        if (ecart == QLatin1String("illisible"))
            return FichierEnPlace{FichierEnPlace::Etat::Illisible, 0};
        // A path outside the table, or one whose deviation lies in its bytes, is present at the
        // right size, which makes the planner go on to the digest.
        return FichierEnPlace{FichierEnPlace::Etat::Present,
                              ecart == QLatin1String("taille") ? e.taille + 1 : e.taille};
    };
    i.empreinte = [ecarts](const EntreeCatalogue& e) -> std::optional<Empreinte> {
        const QString ecart = ecarts.value(e.chemin.toString());
        if (ecart == QLatin1String("illisible-contenu"))
            return std::nullopt;
        if (ecart == QLatin1String("contenu"))
            return EmpreinteCrc(uint32_t(qHash(e.chemin)) ^ 1);
        return e.empreinte;
    };
    return i;
}

// Half of this archive is just over 1500 Ko; the largest case, a.exe and b/d.txt, changes 1300 Ko,
// so no case falls back. A missing folder is a change, but a folder of another size is not. The
// indices come in archive order, whatever the order of the table.
TEST(PlanPartiel, WhichEntriesChange) {
    const Catalogue c = archiveDe({{"a.exe", 1000 * Ko},
                                   {"b/", 0},
                                   {"b/c.dll", 800 * Ko},
                                   {"b/d.txt", 300 * Ko},
                                   {"e.ini", 900 * Ko}});
    const struct {
        const char* cas;
        QHash<QString, QString> ecarts;
        std::vector<size_t> changees;
    } cas[] = {
        {"rien", {}, {}},
        {"absent", {{"b/c.dll", "absent"}}, {2}},
        {"taille", {{"a.exe", "taille"}}, {0}},
        {"contenu", {{"e.ini", "contenu"}}, {4}},
        {"deux", {{"b/d.txt", "contenu"}, {"a.exe", "absent"}}, {0, 3}},
        {"dossier absent", {{"b", "absent"}, {"b/c.dll", "absent"}}, {1, 2}},
        {"dossier present", {{"b", "taille"}}, {}},
    };
    for (const auto& k : cas) {
        const PlanPartiel plan = PlanifierPartiel(c, installee(k.ecarts));
        EXPECT_EQ(plan.repli, Repli::Aucun) << k.cas;
        EXPECT_EQ(plan.changees, k.changees) << k.cas;
        EXPECT_EQ(plan.fichiers, 4u) << k.cas;
        uint64_t octets = 0, fichiers = 0;
        for (size_t n : k.changees) {
            octets += c.entrees[n].longueur;
            fichiers += c.entrees[n].dossier ? 0 : 1;
        }
        EXPECT_EQ(plan.octetsChanges, octets) << k.cas;
        EXPECT_EQ(plan.fichiersChanges, fichiers) << k.cas;
    }
}

// A file of another size is already known to have changed, so its digest is not computed: a is
// skipped and b is asked. Half the archive is 650 bytes here, against 100 for a and 100 for the
// directory.
TEST(PlanPartiel, TheDigestIsAskedOnlyWhenSizesAgree) {
    // Records after the directory keep the changed entry under half the archive.
    const Catalogue c = archiveDe({{"a", 100}, {"b", 100}}, 100, 1000);
    FichiersInstalles i = installee({{"a", "taille"}});
    QStringList demandes;
    // Copied before the replacement: calling i.empreinte from the new callback would make it call
    // itself without end.
    const auto empreinte = i.empreinte;
    i.empreinte = [&](const EntreeCatalogue& e) {
        demandes << e.chemin.toString();
        return empreinte(e);
    };
    EXPECT_EQ(PlanifierPartiel(c, i).repli, Repli::Aucun);
    EXPECT_EQ(demandes, QStringList{QStringLiteral("b")});
}

// The directory counts with the entries: one changed entry makes 310 Ko, two make 610, over the
// 605. The entries are judged one after the other, so in "illisible apres" b settles the fallback
// and d is not looked at.
TEST(PlanPartiel, StopsAtTheEntryThatDecidesAFallback) {
    // Half the archive is 605 Ko and some bytes: two changed entries are more.
    const Catalogue c =
        archiveDe({{"a", 300 * Ko}, {"b", 300 * Ko}, {"c", 300 * Ko}, {"d", 300 * Ko}}, 10 * Ko);
    const struct {
        const char* cas;
        QHash<QString, QString> ecarts;
        Repli repli;
        QStringList vus; // the installed files looked at
    } cas[] = {
        {"deux absents", {{"a", "absent"}, {"b", "absent"}}, Repli::TropDOctets, {"a", "b"}},
        {"deux contenus",
         {{"b", "contenu"}, {"c", "contenu"}},
         Repli::TropDOctets,
         {"a", "b", "c"}},
        {"un seul", {{"c", "taille"}}, Repli::Aucun, {"a", "b", "c", "d"}},
        {"illisible avant",
         {{"a", "illisible"}, {"b", "absent"}, {"c", "absent"}},
         Repli::FichierIllisible,
         {"a"}},
        {"illisible apres",
         {{"a", "absent"}, {"b", "absent"}, {"d", "illisible"}},
         Repli::TropDOctets,
         {"a", "b"}},
        {"illisible d'un seul",
         {{"a", "absent"}, {"d", "illisible-contenu"}},
         Repli::FichierIllisible,
         {"a", "b", "c", "d"}},
    };
    for (const auto& k : cas) {
        FichiersInstalles i = installee(k.ecarts);
        QStringList vus;
        const auto fichier = i.fichier;
        i.fichier = [&](const EntreeCatalogue& e) {
            vus << e.chemin.toString();
            return fichier(e);
        };
        const PlanPartiel plan = PlanifierPartiel(c, i);
        EXPECT_EQ(plan.repli, k.repli) << k.cas;
        EXPECT_EQ(vus, k.vus) << k.cas;
        // A fallback carries no half-made list: entries found before the decision are dropped.
        if (plan.repli != Repli::Aucun) {
            EXPECT_TRUE(plan.changees.empty() && plan.plages.empty()) << k.cas;
        }
    }
}

// The starts are 0, 10, 20, 30, 90, 100, 164 and 174 Ko, as entries 3 and 5 are longer. Between 2
// and 4 lie the 60 Ko of entry 3, fetched along with them as one range from 20 to 100. Between 4
// and 6 lie 64 Ko, and the limit itself already separates.
TEST(PlanPartiel, NeighboursMergeWhenTheGapIsSmall) {
    // Entries at 0, 10, 20 ... Ko, each 10 Ko long; a gap of 64 Ko or more stays a gap.
    Catalogue c = archiveDe({{"0", 10 * Ko},
                             {"1", 10 * Ko},
                             {"2", 10 * Ko},
                             {"3", 60 * Ko},
                             {"4", 10 * Ko},
                             {"5", 64 * Ko},
                             {"6", 10 * Ko},
                             {"7", 10 * Ko}});
    const struct {
        std::vector<size_t> entrees;
        std::vector<Plage> plages;
    } cas[] = {
        {{}, {}},
        {{1}, {{10 * Ko, 10 * Ko}}},
        {{0, 1}, {{0, 20 * Ko}}},                            // touching
        {{2, 0}, {{0, 30 * Ko}}},                            // a 10 Ko gap, in any order
        {{2, 4}, {{20 * Ko, 80 * Ko}}},                      // a 60 Ko gap
        {{4, 6}, {{90 * Ko, 10 * Ko}, {164 * Ko, 10 * Ko}}}, // exactly 64 Ko apart
        {{0, 7}, {{0, 10 * Ko}, {174 * Ko, 10 * Ko}}},
    };
    for (const auto& k : cas)
        EXPECT_EQ(PlagesDe(c, k.entrees), k.plages) << k.entrees.size();
    // The fetched bytes are those of the ranges and the directory.
    const PlanPartiel plan = PlanifierPartiel(c, installee({{"2", "absent"}, {"4", "contenu"}}));
    EXPECT_EQ(plan.plages, (std::vector<Plage>{{20 * Ko, 80 * Ko}}));
    // Entry 3 comes along unchanged, so 80 Ko are fetched for 20 Ko changed. The directory adds
    // its 100 bytes to this total without being one of the ranges.
    EXPECT_EQ(plan.octetsAPrendre, 80 * Ko + c.longueurRepertoire);
    EXPECT_EQ(plan.octetsChanges, 20 * Ko);
}

// Half is 455 Ko and 11 bytes: one entry with the directory makes 310 Ko, two make 610.
TEST(PlanPartiel, FallsBackToTheWholeArchive) {
    const Catalogue c = archiveDe({{"a", 300 * Ko}, {"b", 300 * Ko}, {"c", 300 * Ko}}, 10 * Ko);
    const struct {
        const char* cas;
        QHash<QString, QString> ecarts;
        Repli repli;
    } cas[] = {
        {"un tiers", {{"a", "absent"}}, Repli::Aucun},
        {"deux tiers", {{"a", "absent"}, {"c", "contenu"}}, Repli::TropDOctets},
        {"tout", {{"a", "taille"}, {"b", "taille"}, {"c", "taille"}}, Repli::TropDOctets},
        {"illisible", {{"b", "illisible"}}, Repli::FichierIllisible},
        {"contenu illisible", {{"c", "illisible-contenu"}}, Repli::FichierIllisible},
    };
    for (const auto& k : cas)
        EXPECT_EQ(PlanifierPartiel(c, installee(k.ecarts)).repli, k.repli) << k.cas;
    // Half exactly is still fetched by ranges.
    const Catalogue moitie = archiveDe({{"a", 490}, {"b", 500}}, 10, 0);
    // 490 bytes and the directory's 10 are exactly half of 1000; with b the sum is 510.
    EXPECT_EQ(PlanifierPartiel(moitie, installee({{"a", "absent"}})).repli, Repli::Aucun);
    EXPECT_EQ(PlanifierPartiel(moitie, installee({{"b", "absent"}})).repli, Repli::TropDOctets);
}

TEST(PlanPartiel, ACatalogueThatCannotDescribeTheArchiveFallsBack) {
    // Builds a coherent catalogue afresh for each case, then breaks one thing in it: a at 0, b/
    // and b/c at 100, d at 200, the directory from 300 to 400, the end at 422.
    const auto modifie = [](const std::function<void(Catalogue&)>& changer) {
        Catalogue c = archiveDe({{"a", 100}, {"b/", 0}, {"b/c", 100}, {"d", 100}});
        changer(c);
        return c;
    };
    // The end of an entry matters as well as its start: d of 101 bytes ends at 301, one byte into
    // the directory. The folder b may share the offset of b/c because it has no bytes, but a file
    // entry of no bytes is refused.
    const struct {
        const char* cas;
        Catalogue catalogue;
        bool coherent;
    } cas[] = {
        {"intact", modifie([](Catalogue&) {}), true},
        {"repertoire hors de l'archive",
         modifie([](Catalogue& c) { c.longueurRepertoire = c.tailleArchive; }), false},
        {"repertoire apres la fin",
         modifie([](Catalogue& c) { c.positionRepertoire = c.tailleArchive + 1; }), false},
        {"repertoire vide", modifie([](Catalogue& c) { c.longueurRepertoire = 0; }), false},
        {"entree sur le repertoire", modifie([](Catalogue& c) { c.entrees[3].longueur = 101; }),
         false},
        {"entree apres le repertoire",
         modifie([](Catalogue& c) { c.entrees[3].position = c.positionRepertoire + 1; }), false},
        {"longueur immense", modifie([](Catalogue& c) { c.entrees[0].longueur = UINT64_MAX - 10; }),
         false},
        {"chevauchement", modifie([](Catalogue& c) { c.entrees[0].longueur = 101; }), false},
        {"meme position", modifie([](Catalogue& c) { c.entrees[3].position = 100; }), false},
        {"fichier vide d'octets", modifie([](Catalogue& c) { c.entrees[2].longueur = 0; }), false},
        {"chemin deux fois", modifie([](Catalogue& c) { c.entrees[3].chemin = u"a"; }), false},
        {"chemin deux fois, casse", modifie([](Catalogue& c) { c.entrees[3].chemin = u"A"; }),
         false},
        {"chemin deux fois, casse d'un dossier",
         modifie([](Catalogue& c) { c.entrees[3].chemin = u"B/C"; }), false},
        {"chemin deux fois, accents", modifie([](Catalogue& c) {
             // Case is folded beyond ASCII, or these two would pass for different paths.
             c.entrees[0].chemin = u"été";
             c.entrees[3].chemin = u"ÉTÉ";
         }),
         false},
        {"accents une fois", modifie([](Catalogue& c) { c.entrees[3].chemin = u"ÉTÉ"; }), true},
        {"chemin qui sort", modifie([](Catalogue& c) { c.entrees[3].chemin = u"../d"; }), false},
        {"chemin absolu", modifie([](Catalogue& c) { c.entrees[3].chemin = u"/d"; }), false},
        {"chemin de lecteur", modifie([](Catalogue& c) { c.entrees[3].chemin = u"C:/d"; }), false},
    };
    for (const auto& k : cas) {
        EXPECT_EQ(CatalogueCoherent(k.catalogue), k.coherent) << k.cas;
        // Nothing differs on the installed side, so a fallback here can come only from the
        // catalogue.
        EXPECT_EQ(PlanifierPartiel(k.catalogue, installee({})).repli,
                  k.coherent ? Repli::Aucun : Repli::CatalogueIncoherent)
            << k.cas;
    }
}

// 1287 modulo 40 is 7, so the last entry really repeats one made above, far from it in the list;
// f12870 shares its beginning and must not be taken for it.
TEST(PlanPartiel, APathTwiceIsFoundAmongMany) {
    QStringList noms;
    for (int i = 0; i < 3000; ++i)
        noms << QStringLiteral("ORBA/d%1/f%2.dat").arg(i % 40).arg(i);
    const struct {
        const char* cas;
        QString derniere; // an entry after the others
        bool coherent;
    } cas[] = {
        {"nouveau", QStringLiteral("ORBA/d7/g.dat"), true},
        {"deux fois", QStringLiteral("ORBA/d7/f1287.dat"), false},
        {"deux fois, casse", QStringLiteral("orba/D7/F1287.DAT"), false},
        {"proche", QStringLiteral("ORBA/d7/f12870.dat"), true},
    };
    for (const auto& k : cas) {
        Catalogue c;
        c.chemins = (noms + QStringList{k.derniere}).join(QString());
        qsizetype debut = 0;
        uint64_t position = 0;
        for (const QString& nom : noms + QStringList{k.derniere}) {
            EntreeCatalogue e;
            e.chemin = QStringView(c.chemins).sliced(debut, nom.size());
            debut += nom.size();
            e.position = position;
            e.longueur = 100;
            position += 100;
            c.entrees.push_back(e);
        }
        // 3001 entries of 100 bytes put the directory at 300100 and the end at 300200: the layout
        // is coherent, and the last path alone decides.
        c.positionRepertoire = position;
        c.longueurRepertoire = 100;
        c.tailleArchive = position + 100;
        EXPECT_EQ(CatalogueCoherent(c), k.coherent) << k.cas;
    }
}

TEST(PlanPartiel, DigestsOfFixedWidthCompareByTheirBytes) {
    const QByteArray blake(32, 'h');
    QByteArray autre = blake;
    // The last byte alone differs, so a comparison that stopped early would find the two equal.
    autre[31] = 'i';
    // A digest that is too long equals nothing, not even itself, and is not cut down to match its
    // first 32 bytes. Four bytes that begin a longer digest do not equal it either.
    const struct {
        const char* cas;
        QByteArray a, b;
        bool egales;
    } cas[] = {
        {"crc", QByteArray::fromHex("12345678"), QByteArray::fromHex("12345678"), true},
        {"crc autre", QByteArray::fromHex("12345678"), QByteArray::fromHex("12345679"), false},
        {"blake", blake, blake, true},
        {"blake autre", blake, autre, false},
        {"longueurs", blake.left(4), blake, false},
        {"vides", {}, {}, true},
        {"trop longue", blake + 'x', blake + 'x', false},
        {"trop longue, debut", blake + 'x', blake, false},
    };
    for (const auto& k : cas) {
        EXPECT_EQ(Empreinte(k.a) == Empreinte(k.b), k.egales) << k.cas;
        if (k.a.size() <= Empreinte::kTailleMax) {
            EXPECT_EQ(Empreinte(k.a).octets(), k.a) << k.cas;
        }
    }
}

// The highest byte comes first, whatever the machine's own order. Zero still gives four bytes, not
// an empty digest.
TEST(PlanPartiel, CrcDigestIsBigEndian) {
    EXPECT_EQ(EmpreinteCrc(0x12345678u).octets(), QByteArray::fromHex("12345678"));
    EXPECT_EQ(EmpreinteCrc(0).octets(), QByteArray(4, '\0'));
}

} // namespace
