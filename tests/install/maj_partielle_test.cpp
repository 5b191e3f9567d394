// An update by ranges over a real archive, its bytes served by ranges from memory: what is
// fetched, what is installed, and when it gives way to the whole download.
#include "maj_partielle.h"

#include "archive_zip.h"
#include "extraction.h"
#include "files.h"
#include "fixtures.h"
#include "index_archive.h"
#include "result_codes.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

using fixtures::randomBytes;
using fixtures::readFile;
using fixtures::snapshot;
using fixtures::writeFile;

namespace {

// The euro sign is the single Windows-1252 byte 0x80. The same raw bytes go to the zip maker, the
// index maker and the extraction, so the three must stay in step.
const QByteArray Password("qW7rTz4Lp9!\x80");
const QString Version = QStringLiteral("2 du 01/06/2024");
// Random bytes hardly compress, so each of the 11 entries weighs about 20000 bytes. Two changes
// and the new file make 3 entries of 11, about 27% of the archive; six changes make 7 of 11, about
// 64%, past the half where ranges give way.
constexpr int Files = 10;
constexpr int FileSize = 20000;

// One row of the table. A row with a fallback reason returns before any extraction, so its last
// value is not read.
struct Cas {
    const char* nom;
    // When false, the preparation receives an empty optional and the falsifier is not called.
    bool cle;    // with the signed index, else the central directory's CRC-32
    int changes; // of the first files, changed in the update (one more file is new)
    std::function<void(IndexArchive&)> falsifier; // the index as received
    bool sansPlages;                              // the server answers no range
    bool octetsFaux;    // the server gives other bytes in the entries' ranges
    const char* repli;  // why it falls back, or null
    int16_t extraction; // the result once prepared
};

// Builds two trees for each row: `dest`, the installation as it stands, and `work`, the tree the
// update must lead to. The archive is made from `work`, so comparing the two trees after the
// extraction tells whether the update is complete.
class MajPartielleTest : public ::testing::TestWithParam<Cas> {
protected:
    QTemporaryDir root;
    QString dest, work, archive;
    const QDateTime date{QDate(2024, 6, 1), QTime(8, 0, 0)};

    QString nom(int i) { return QStringLiteral("ORBA/f%1.dat").arg(i); }

    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        dest = root.filePath(QStringLiteral("dest"));
        work = root.filePath(QStringLiteral("work"));
        archive = root.filePath(QStringLiteral("maj.zip"));
        for (int i = 0; i < Files; ++i) {
            writeFile(dest + "/" + nom(i), randomBytes(FileSize, quint32(i)), date);
            // The first `changes` files get another seed and a date one day later: with two
            // changes, f1 is made from seed 1 in `dest` and 101 in `work`, while f2 has seed 2 and
            // the same date in both.
            const bool change = i < GetParam().changes;
            writeFile(work + "/" + nom(i), randomBytes(FileSize, quint32(i + (change ? 100 : 0))),
                      change ? date.addDays(1) : date);
        }
        // Written in `work` alone, in a folder that `dest` lacks, so every row has at least one
        // entry to fetch and a folder to create.
        writeFile(work + "/ORBA/neuf/g.dat", randomBytes(FileSize, 999), date.addDays(1));
        fixtures::zipWithPassword(work, {"ORBA"}, archive, Password);
    }
};

TEST_P(MajPartielleTest, FetchesTheChangedEntriesOrGivesWay) {
    const Cas& c = GetParam();
    const QByteArray octets = readFile(archive);
    std::optional<IndexArchive> index;
    if (c.cle) {
        index = IndexerArchive(*platform::files::ReadFile::open(archive), Version, Password);
        ASSERT_TRUE(index);
        // Altered after it is built, so the archive and the bytes served stay right and the index
        // alone disagrees.
        if (c.falsifier)
            c.falsifier(*index);
    }
    std::vector<Plage> demandees;
    ArchiveDistante source;
    // False means that ranges are refused. A sink that stops the transfer still gives true, since
    // the server did answer.
    source.plages = [&](const std::vector<Plage>& plages, const auto& sink) {
        if (c.sansPlages)
            return false;
        for (const Plage& p : plages) {
            demandees.push_back(p);
            QByteArray morceau = octets.mid(qsizetype(p.position), qsizetype(p.longueur));
            // A range that ends in the last 2000 bytes is left intact, so the directory at the
            // archive's end still reads well and the damage shows at the extraction. For 225000
            // bytes, ranges ending before 223000 are altered. The XOR with a non-zero value always
            // changes the byte.
            if (c.octetsFaux && p.position + p.longueur < uint64_t(octets.size()) - 2000)
                morceau[morceau.size() / 2] = char(morceau[morceau.size() / 2] ^ 0x55);
            // In two pieces, as a transfer gives them.
            const qsizetype moitie = morceau.size() / 2;
            // The second piece starts where the first ended, and takes the odd byte: 5 bytes go as
            // 2 then 3. When the first call returns false, the second is not made.
            if (!sink(p.position, QByteArrayView(morceau).first(moitie)) ||
                !sink(p.position + moitie, QByteArrayView(morceau).sliced(moitie)))
                return true;
        }
        return true;
    };
    source.fin = [&](uint64_t longueur) -> std::optional<ArchiveDistante::Fin> {
        if (c.sansPlages)
            return std::nullopt;
        // An archive shorter than the length asked is given whole. For 220000 bytes and 65536
        // asked, the range noted starts at 154464.
        const qsizetype n = std::min<qsizetype>(qsizetype(longueur), octets.size());
        demandees.push_back({uint64_t(octets.size() - n), uint64_t(n)});
        // The total size goes with the bytes, so that the receiver can turn positions in this tail
        // into positions in the archive.
        return ArchiveDistante::Fin{uint64_t(octets.size()), octets.right(n)};
    };
    const auto avant = snapshot(dest);
    int annonces = 0;
    uint64_t dernier = 0;

    const PreparationPartielle p = PreparerMajPartielle(
        source, index, dest + "/", root.filePath("partiel.zip"),
        [&](const MajPartielle&) { ++annonces; },
        [&](uint64_t pris, uint64_t total) {
            // Progress must strictly grow: a repeated total, or a first call at zero, fails here.
            EXPECT_GT(pris, dernier);
            EXPECT_LE(pris, total);
            dernier = pris;
        });

    // Giving way must leave the installation as it was, with the reason given word for word.
    if (c.repli) {
        EXPECT_FALSE(p.maj);
        EXPECT_EQ(p.repli, QString::fromUtf8(c.repli));
        EXPECT_EQ(snapshot(dest), avant);
        // The whole download that follows writes a new file, not over the sparse one.
        EXPECT_FALSE(QFileInfo::exists(root.filePath("partiel.zip")));
        return;
    }
    ASSERT_TRUE(p.maj) << p.repli.toStdString();
    EXPECT_EQ(annonces, 1);
    EXPECT_EQ(p.maj->fichiers, uint64_t(Files + 1));
    EXPECT_EQ(p.maj->fichiersChanges, uint64_t(c.changes + 1));
    // The new folder counts as a path to install beside its file, but not in the file count above.
    // ORBA itself exists already and is not expected.
    QSet<QString> attendus{QStringLiteral("ORBA/neuf/g.dat"), QStringLiteral("ORBA/neuf")};
    for (int i = 0; i < c.changes; ++i)
        attendus.insert(nom(i));
    EXPECT_EQ(p.maj->chemins, attendus);
    // What crossed the network: the directory and the changed entries, little more.
    uint64_t pris = 0;
    for (const Plage& d : demandees)
        pris += d.longueur;
    // Three counts must agree: the lengths asked of the source, the total in the result, and the
    // last progress value.
    EXPECT_EQ(pris, p.maj->octetsPris);
    EXPECT_EQ(dernier, p.maj->octetsPris);
    // For two changes: 3 x 20000 x 1.1 = 66000 for the entries, plus 65536 for the archive's end
    // and 2000 of margin, so about 133536 bytes at most.
    EXPECT_LT(pris, uint64_t((c.changes + 1) * FileSize * 1.1) + 65536 + 2000);

    archive::Limits limits;
    // The prepared file holds the bytes of the fetched entries alone, so the extraction must be
    // kept to these paths.
    limits.only = p.maj->chemins;
    // The lambda below holds this copy by reference, so it must live until the extraction returns.
    const MajPartielle maj = *p.maj;
    limits.accept = [&maj](const archive::Entry& e, const QString& f) {
        return ContenuAttendu(maj, e, f);
    };
    const int16_t resultat = archive::extractAll(p.maj->fichier, dest, Password, limits);
    EXPECT_EQ(resultat, c.extraction);
    // All or nothing: a refused or damaged entry must leave even the good entries uninstalled.
    if (resultat == zipresult::Ok)
        EXPECT_EQ(snapshot(dest), snapshot(work)) << "exactly the new tree";
    else
        EXPECT_EQ(snapshot(dest), avant) << "nothing changed";
}

// The index's entry of the file of that name.
EntreeIndex& fichier(IndexArchive& index, const char* nom) {
    // The slash before the name makes the match cover a whole file name. The first match is
    // returned by reference, so that a falsifier changes the index in place.
    for (EntreeIndex& e : index.entrees)
        if (e.nom.endsWith(QByteArray("/") + nom))
            return e;
    // This marks the test as failed without leaving the function, which must still return a
    // reference; the index therefore needs at least one entry.
    ADD_FAILURE() << nom;
    return index.entrees.front();
}

const Cas cas[] = {
    {"index", true, 2, {}, false, false, nullptr, zipresult::Ok},
    {"crc", false, 2, {}, false, false, nullptr, zipresult::Ok},
    {"rien de change", true, 0, {}, false, false, nullptr, zipresult::Ok},
    {"sans plages, index", true, 2, {}, true, false, "plages refusées", 0},
    {"sans plages, crc", false, 2, {}, true, false, "plages refusées", 0},
    {"plus de la moitie", true, 6, {}, false, false, "plus de la moitié de l'archive", 0},
    {"plus de la moitie, crc", false, 6, {}, false, false, "plus de la moitié de l'archive", 0},
    {"repertoire autre", true, 2,
     [](IndexArchive& i) { i.empreinteRepertoire[0] = char(i.empreinteRepertoire[0] ^ 1); }, false,
     false, "répertoire non conforme à l'index", 0},
    {"repertoire ailleurs", true, 2, [](IndexArchive& i) { i.positionRepertoire -= 1; }, false,
     false, "index incohérent", 0},
    {"entree deplacee", true, 2, [](IndexArchive& i) { fichier(i, "f3.dat").position += 1; }, false,
     false, "index et répertoire en désaccord", 0},
    {"entree d'une autre taille", true, 2,
     [](IndexArchive& i) { fichier(i, "f0.dat").taille += 1; }, false, false,
     "index et répertoire en désaccord", 0},
    {"entree plus longue", true, 2, [](IndexArchive& i) { fichier(i, "f5.dat").longueur += 1; },
     false, false, "index et répertoire en désaccord", 0},
    {"contenu autre que signe", true, 2,
     [](IndexArchive& i) {
         // g.dat is new, so it is always fetched and its digest always compared. The ranges still
         // succeed, and the refusal comes from the `accept` check at the extraction.
         EntreeIndex& e = fichier(i, "g.dat");
         e.empreinte[0] = char(e.empreinte[0] ^ 1);
     },
     false, false, nullptr, zipresult::Rejected},
    // An offset signed twice: the later entry is the one compared.
    {"entree signee deux fois, la fausse avant", true, 2,
     [](IndexArchive& i) {
         // A copy, not a reference: inserting into the vector may move its entries.
         EntreeIndex faux = fichier(i, "g.dat");
         faux.empreinte[0] = char(faux.empreinte[0] ^ 1);
         i.entrees.insert(i.entrees.begin(), faux);
     },
     false, false, nullptr, zipresult::Ok},
    {"entree signee deux fois, la fausse apres", true, 2,
     [](IndexArchive& i) {
         EntreeIndex faux = fichier(i, "g.dat");
         faux.empreinte[0] = char(faux.empreinte[0] ^ 1);
         // Placed last, the false digest is the one compared, so the same pair of entries is now
         // refused.
         i.entrees.push_back(faux);
     },
     false, false, nullptr, zipresult::Rejected},
    {"octets faux, index", true, 2, {}, false, true, nullptr, zipresult::Damaged},
    {"octets faux, crc", false, 2, {}, false, true, nullptr, zipresult::Damaged},
};

// The archive's bytes served as asked, each range whole; what is asked noted in `demandees`.
ArchiveDistante servie(const QByteArray& octets, std::vector<Plage>* demandees = nullptr) {
    ArchiveDistante source;
    // `octets` is held by reference and must outlive the source; `demandees` may be null when the
    // requests don't matter.
    source.plages = [&octets, demandees](const std::vector<Plage>& plages, const auto& sink) {
        for (const Plage& p : plages) {
            if (demandees)
                demandees->push_back(p);
            // `sliced` needs a range that lies within the archive, where `mid` above would cut it
            // short.
            if (!sink(p.position,
                      QByteArrayView(octets).sliced(qsizetype(p.position), qsizetype(p.longueur))))
                break;
        }
        return true;
    };
    source.fin = [&octets, demandees](uint64_t longueur) -> std::optional<ArchiveDistante::Fin> {
        const qsizetype n = std::min<qsizetype>(qsizetype(longueur), octets.size());
        if (demandees)
            demandees->push_back({uint64_t(octets.size() - n), uint64_t(n)});
        return ArchiveDistante::Fin{uint64_t(octets.size()), octets.right(n)};
    };
    return source;
}

// A ZIP64 archive (zip -fz): its end record points to the ZIP64 one, which gives where the
// central directory begins.
TEST(MajPartielleZip64, TheDirectoryIsFoundThroughTheZip64Records) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString dest = root.filePath(QStringLiteral("dest"));
    const QString work = root.filePath(QStringLiteral("work"));
    const QDateTime date(QDate(2024, 6, 1), QTime(8, 0, 0));
    for (int i = 0; i < 8; ++i) {
        writeFile(dest + QStringLiteral("/ORBA/f%1.dat").arg(i), randomBytes(FileSize, quint32(i)),
                  date);
        // Size and date are the same on both sides even for f0, so its content alone tells that it
        // changed.
        writeFile(work + QStringLiteral("/ORBA/f%1.dat").arg(i),
                  randomBytes(FileSize, quint32(i == 0 ? 50 : i)), date);
    }
    QProcess zip;
    // Run from `work`, zip stores names that begin with ORBA/, and ../maj.zip lands beside the two
    // trees.
    zip.setWorkingDirectory(work);
    zip.start(QStringLiteral("zip"),
              {QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-fz"),
               QStringLiteral("../maj.zip"), QStringLiteral("ORBA")});
    ASSERT_TRUE(zip.waitForFinished());
    ASSERT_EQ(zip.exitCode(), 0);
    const QByteArray octets = readFile(root.filePath(QStringLiteral("maj.zip")));
    // Only the last bytes at first: the ZIP64 end record must be among them.
    const ArchiveDistante source = servie(octets);

    // Neither an index nor callbacks: the changed file must be found from the central directory,
    // and both empty functions must be accepted.
    const PreparationPartielle p = PreparerMajPartielle(source, std::nullopt, dest + "/",
                                                        root.filePath("partiel.zip"), {}, {});

    ASSERT_TRUE(p.maj) << p.repli.toStdString();
    EXPECT_EQ(p.maj->chemins, QSet<QString>{QStringLiteral("ORBA/f0.dat")});
    archive::Limits limits;
    limits.only = p.maj->chemins;
    EXPECT_EQ(archive::extractAll(p.maj->fichier, dest, std::nullopt, limits), zipresult::Ok);
    EXPECT_EQ(readFile(dest + QStringLiteral("/ORBA/f0.dat")), randomBytes(FileSize, 50));
}

// Without an index, a directory longer than the archive's end read first: the rest of it is
// fetched after, no byte twice.
TEST(MajPartielleLongRepertoire, TheRestOfTheDirectoryIsFetchedOnce) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString dest = root.filePath(QStringLiteral("dest"));
    const QString work = root.filePath(QStringLiteral("work"));
    const QString zip = root.filePath(QStringLiteral("maj.zip"));
    const QDateTime date(QDate(2024, 6, 1), QTime(8, 0, 0));
    // A central directory record takes 46 bytes plus the name, 14 here: 1500 x 60 = 90000 bytes at
    // least, more than the 65536 read first.
    constexpr int Nombre = 1500;
    for (int i = 0; i < Nombre; ++i) {
        const QString nom = QStringLiteral("/ORBA/f%1.dat").arg(i, 4, 10, QLatin1Char('0'));
        writeFile(dest + nom, randomBytes(64, quint32(i)), date);
        // Files 0, 700 and 1400 change, with seeds 5000, 5700 and 6400, beyond the 0 to 1499 used
        // for the installed files.
        writeFile(work + nom, randomBytes(64, quint32(i % 700 == 0 ? i + 5000 : i)), date);
    }
    fixtures::zipWithPassword(work, {"ORBA"}, zip, Password);
    const QByteArray octets = readFile(zip);
    std::vector<Plage> demandees;
    const ArchiveDistante source = servie(octets, &demandees);

    const PreparationPartielle p = PreparerMajPartielle(source, std::nullopt, dest + "/",
                                                        root.filePath("partiel.zip"), {}, {});

    ASSERT_TRUE(p.maj) << p.repli.toStdString();
    EXPECT_EQ(p.maj->chemins,
              (QSet<QString>{QStringLiteral("ORBA/f0000.dat"), QStringLiteral("ORBA/f0700.dat"),
                             QStringLiteral("ORBA/f1400.dat")}));
    // Checked before the first two requests are indexed: the end, the rest of the directory, then
    // at least one range of entries.
    ASSERT_GE(demandees.size(), 3u);
    EXPECT_EQ(demandees[0].longueur, 64u << 10) << "the end first";
    EXPECT_EQ(demandees[1].position + demandees[1].longueur, demandees[0].position)
        << "then the rest of the directory, up to that end";
    // Sorted once the order of the requests has been checked, since that order is lost here.
    // Neighbours may then touch or leave a gap, but an overlap would mean bytes fetched twice.
    std::sort(demandees.begin(), demandees.end(),
              [](const Plage& a, const Plage& b) { return a.position < b.position; });
    uint64_t pris = 0;
    for (size_t n = 0; n < demandees.size(); ++n) {
        pris += demandees[n].longueur;
        if (n > 0) {
            EXPECT_LE(demandees[n - 1].position + demandees[n - 1].longueur, demandees[n].position);
        }
    }
    EXPECT_EQ(pris, p.maj->octetsPris);
    archive::Limits limits;
    limits.only = p.maj->chemins;
    EXPECT_EQ(archive::extractAll(p.maj->fichier, dest, Password, limits), zipresult::Ok);
    EXPECT_EQ(snapshot(dest), snapshot(work));
}

// GoogleTest takes ASCII letters, digits and underscores in these names, and each must be unique:
// "sans plages, index" becomes sans_plages__index.
INSTANTIATE_TEST_SUITE_P(Cas, MajPartielleTest, ::testing::ValuesIn(cas), [](const auto& info) {
    QString n = QString::fromUtf8(info.param.nom);
    for (QChar& ch : n)
        if (!ch.isLetterOrNumber() || ch.unicode() > 127)
            ch = u'_';
    return n.toStdString();
});

} // namespace
