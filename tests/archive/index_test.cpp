/*
 * Holds the signed text index of an archive to its format from both sides: index text built and
 * signed by hand is compared with what EcrireIndex writes and fed to LireIndex, and IndexerArchive
 * is run on real zip files. The first fixture starts from one good sample, which its tests alter
 * case by case, expecting a given Authenticite from the reader or an empty text from the writer.
 * The second zips a small tree, indexes the archive and checks the index against the archive's own
 * bytes. The sample exists twice, as text and as a structure, and both must be changed together.
 */
#include "editeur.h"
#include "files.h"
#include "fixtures.h"
#include "index_archive.h"
#include "test_env.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sodium.h>

namespace {

// The lines of an index and their signature, written from the format's description alone.
QByteArray signerLignes(const QByteArray& lignes, const QByteArray& secrete) {
    unsigned char sig[crypto_sign_BYTES];
    // The signature covers the lines up to and including their last line feed, not the "signature:
    // " line itself. Its length is fixed at 64 bytes, so none is asked for. The key is passed as a
    // bare pointer, so secrete must hold a whole secret key in raw bytes, not in base64.
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(lignes.constData()),
                         size_t(lignes.size()),
                         reinterpret_cast<const unsigned char*>(secrete.constData()));
    return lignes +
           "signature: " + QByteArray(reinterpret_cast<char*>(sig), sizeof sig).toBase64() + "\n";
}

const QByteArray kHash1 = Editeur::empreinte("premier");
const QByteArray kHash2 = Editeur::empreinte("second");
const QByteArray kHashArchive = Editeur::empreinte("archive");
const QByteArray kHashRep = Editeur::empreinte("repertoire");

// An archive of 1000 bytes: two entries, then the directory from 900.
QByteArray lignesExemple(const QByteArray& version = "2 du 01/06/2024") {
    // The numbers fit together: the entries take 0 to 600 and 600 to 900, and the directory's 100
    // bytes from 900 end at the archive's 1000. An entry line gives position, length in the
    // archive, size of the content, hash and name. Names are in base64 because they are raw bytes:
    // they may hold blanks, and the \xe9 of the second is not UTF-8. That name has 26 bytes, so
    // its base64 ends with one "="; the first has 27 and needs no padding.
    return "MajKRV index 1\n"
           "version: " +
           version +
           "\n"
           "taille: 1000\n"
           "blake2b: " +
           kHashArchive.toHex() +
           "\n"
           "repertoire: 900 100 " +
           kHashRep.toHex() +
           "\n"
           "entrees: 2\n"
           "entree: 0 600 4096 " +
           kHash1.toHex() + " " + QByteArray("Program Files/ORBA/orba.exe").toBase64() +
           "\n"
           "entree: 600 300 0 " +
           kHash2.toHex() + " " + QByteArray("Program Files/ORBA/r\xe9sum\xe9/").toBase64() + "\n";
}

// The same archive as lignesExemple, value for value. If the two drift apart, the comparison of
// written text with the hand-made one fails.
IndexArchive indexExemple(const QString& version = QStringLiteral("2 du 01/06/2024")) {
    IndexArchive i;
    i.version = version;
    i.tailleArchive = 1000;
    i.empreinteArchive = kHashArchive;
    i.positionRepertoire = 900;
    i.longueurRepertoire = 100;
    i.empreinteRepertoire = kHashRep;
    // The name comes first here but last in the text; the numbers keep the same order, position,
    // length, size.
    i.entrees = {{"Program Files/ORBA/orba.exe", 0, 600, 4096, kHash1},
                 {"Program Files/ORBA/r\xe9sum\xe9/", 600, 300, 0, kHash2}};
    return i;
}

QByteArray remplacerLigne(const QByteArray& texte, int ligne, const QByteArray& par) {
    // Splitting and joining on the line feed loses nothing: the empty piece after the last one
    // keeps the final line end. Lines count from 0, so in the sample 0 is the format, 5 the entry
    // count, 6 and 7 the entries and 8 the signature. The replacement may itself hold a line feed,
    // which adds a line; an empty one leaves a blank line that callers collapse themselves.
    QList<QByteArray> lignes = texte.split('\n');
    lignes[ligne] = par;
    return lignes.join('\n');
}

QByteArray ligne(const QByteArray& texte, int i) {
    // The line comes without its line feed, and the index must exist in the text.
    return texte.split('\n')[i];
}

// The key pair is declared before the text because the text's initializer signs with it.
// GoogleTest builds a new fixture for each test, so no test sees another's changes.
class Index : public ::testing::Test {
protected:
    Editeur cles;
    QByteArray bon = signerLignes(lignesExemple(), cles.secrete);
};

// Whole texts can be compared, signature included, because Ed25519 is deterministic: the same
// lines and key give the same 64 bytes.
TEST_F(Index, WhatIsWrittenIsReadBackExactly) {
    // The program writes the very text the format describes.
    EXPECT_EQ(EcrireIndex(indexExemple(), cles.secrete), bon);
    const IndexLu lu = LireIndex(bon, cles.publique);
    ASSERT_EQ(lu.etat, Authenticite::Valide);
    EXPECT_EQ(lu.index, indexExemple());
    // signee() has to carry the version, size and hash of the archive itself, as read from the
    // index.
    EXPECT_EQ(lu.index.signee().version, QStringLiteral("2 du 01/06/2024"));
    EXPECT_EQ(lu.index.signee().taille, 1000u);
    EXPECT_EQ(lu.index.signee().empreinte, kHashArchive);
    // A version in UTF-8, an index without entries.
    IndexArchive vide = indexExemple(QStringLiteral("5 du 01/03/2027 (été)"));
    // Without entries nothing fills the bytes before the directory at 900, and the index is still
    // valid: the reader asks that entries stay before the directory, not that they reach it.
    vide.entrees.clear();
    const IndexLu relu = LireIndex(EcrireIndex(vide, cles.secrete), cles.publique);
    ASSERT_EQ(relu.etat, Authenticite::Valide);
    EXPECT_EQ(relu.index, vide);
}

// Illisible is for text that does not follow the format or contradicts itself, Invalide for
// well-formed text whose signature does not match. A text with both faults counts as Illisible:
// the size changed to 1001 breaks the signature too, but 900 + 100 no longer reaches the end.
TEST_F(Index, EachDefectIsToldApart) {
    const Editeur autre;
    // Most entry cases cut this line at fixed places: its numbers start at 8, "entree: 0 600" is
    // 13 characters long and "entree: 0 600 4096" is 18. Changing the sample's numbers moves these
    // places.
    const QByteArray entree1 = ligne(bon, 6);
    // Base64 holds no blank, so the last field is the whole name even though the name itself
    // contains one. Chopping its size off the line leaves the blank before it, which is how the
    // empty name is made.
    const QByteArray nom1 = entree1.split(' ').last();
    // Signed properly, but its parts do not hold together.
    const auto signe = [&](QByteArray lignes) { return signerLignes(lignes, cles.secrete); };
    const struct {
        const char* cas;
        QByteArray texte;
        QByteArray cle;
        Authenticite attendu;
    } cas[] = {
        {"good", bon, cles.publique, Authenticite::Valide},
        {"CR LF lines", QByteArray(bon).replace("\n", "\r\n"), cles.publique + "\n",
         Authenticite::Valide},
        {"one line CR LF", remplacerLigne(bon, 6, entree1 + "\r"), cles.publique,
         Authenticite::Valide},
        {"missing", "", cles.publique, Authenticite::Absente},
        {"only blanks", "\r\n ", cles.publique, Authenticite::Absente},
        {"by another key", signerLignes(lignesExemple(), autre.secrete), cles.publique,
         Authenticite::Invalide},
        {"checked with another key", bon, autre.publique, Authenticite::Invalide},
        {"version changed", remplacerLigne(bon, 1, "version: 3 du 01/06/2024"), cles.publique,
         Authenticite::Invalide},
        {"size changed", remplacerLigne(bon, 2, "taille: 1001"), cles.publique,
         Authenticite::Illisible}, // the directory no longer ends the archive
        {"archive hash changed", remplacerLigne(bon, 3, "blake2b: " + kHash1.toHex()),
         cles.publique, Authenticite::Invalide},
        {"directory hash changed", remplacerLigne(bon, 4, "repertoire: 900 100 " + kHash1.toHex()),
         cles.publique, Authenticite::Invalide},
        {"an entry's position changed", remplacerLigne(bon, 6, "entree: 1" + entree1.mid(8)),
         cles.publique, Authenticite::Invalide},
        {"an entry's hash changed",
         remplacerLigne(bon, 6, "entree: 0 600 4096 " + kHash2.toHex() + " " + nom1), cles.publique,
         Authenticite::Invalide},
        {"an entry's name changed",
         remplacerLigne(bon, 6, entree1.chopped(nom1.size()) + QByteArray("ORBA/x").toBase64()),
         cles.publique, Authenticite::Invalide},
        {"entries swapped", remplacerLigne(remplacerLigne(bon, 6, ligne(bon, 7)), 7, entree1),
         cles.publique, Authenticite::Invalide},
        {"another format version", remplacerLigne(bon, 0, "MajKRV index 2"), cles.publique,
         Authenticite::Illisible},
        {"a signature file", "MajKRV signature 1\n" + bon.mid(bon.indexOf('\n') + 1), cles.publique,
         Authenticite::Illisible},
        {"an entry missing", remplacerLigne(bon, 7, {}).replace("\n\n", "\n"), cles.publique,
         Authenticite::Illisible},
        {"an entry more", remplacerLigne(bon, 7, ligne(bon, 7) + "\n" + ligne(bon, 7)),
         cles.publique, Authenticite::Illisible},
        {"count too high", remplacerLigne(bon, 5, "entrees: 3"), cles.publique,
         Authenticite::Illisible},
        {"count too low", remplacerLigne(bon, 5, "entrees: 1"), cles.publique,
         Authenticite::Illisible},
        {"count with a leading zero", remplacerLigne(bon, 5, "entrees: 02"), cles.publique,
         Authenticite::Illisible},
        {"the directory line missing", remplacerLigne(bon, 4, {}).replace("\n\n", "\n"),
         cles.publique, Authenticite::Illisible},
        {"the signature line missing", bon.first(bon.lastIndexOf("signature: ")), cles.publique,
         Authenticite::Illisible},
        {"hash in capitals", remplacerLigne(bon, 3, "blake2b: " + kHashArchive.toHex().toUpper()),
         cles.publique, Authenticite::Illisible},
        {"an entry's hash not hex",
         remplacerLigne(bon, 6, "entree: 0 600 4096 " + kHash1.toHex().chopped(1) + "g " + nom1),
         cles.publique, Authenticite::Illisible},
        {"an entry's hash too short",
         remplacerLigne(bon, 6, "entree: 0 600 4096 " + kHash1.toHex().chopped(2) + " " + nom1),
         cles.publique, Authenticite::Illisible},
        {"an entry's size with a sign",
         remplacerLigne(bon, 6, "entree: 0 600 +4096" + entree1.mid(18)), cles.publique,
         Authenticite::Illisible},
        {"two blanks between fields", remplacerLigne(bon, 6, "entree: 0  600" + entree1.mid(13)),
         cles.publique, Authenticite::Illisible},
        {"a field less", remplacerLigne(bon, 6, "entree: 0 600 " + kHash1.toHex() + " " + nom1),
         cles.publique, Authenticite::Illisible},
        {"a blank after the name", remplacerLigne(bon, 6, entree1 + " "), cles.publique,
         Authenticite::Illisible},
        {"a name without its padding", remplacerLigne(bon, 7, ligne(bon, 7).replace("=", "")),
         cles.publique, Authenticite::Illisible},
        {"a name not base64", remplacerLigne(bon, 6, entree1.chopped(nom1.size()) + "orba.exe!"),
         cles.publique, Authenticite::Illisible},
        {"an empty name", remplacerLigne(bon, 6, entree1.chopped(nom1.size())), cles.publique,
         Authenticite::Illisible},
        {"a blank line after", bon + "\n", cles.publique, Authenticite::Illisible},
        {"a blank line between", remplacerLigne(bon, 5, ligne(bon, 5) + "\n"), cles.publique,
         Authenticite::Illisible},
        {"no line end after the signature", bon.chopped(1), cles.publique, Authenticite::Illisible},
        {"text after the signature", remplacerLigne(bon, 8, ligne(bon, 8) + " x"), cles.publique,
         Authenticite::Illisible},
        {"version with a byte that is no UTF-8",
         remplacerLigne(bon, 1, "version: 2 du\xFF 01/06/2024"), cles.publique,
         Authenticite::Illisible},
        {"directory not at the archive's end",
         signe(QByteArray(lignesExemple()).replace("repertoire: 900 100", "repertoire: 900 99")),
         cles.publique, Authenticite::Illisible},
        {"an entry past the directory",
         signe(QByteArray(lignesExemple()).replace("entree: 600 300", "entree: 600 301")),
         cles.publique, Authenticite::Illisible},
        {"an entry whose end overflows",
         signe(QByteArray(lignesExemple())
                   .replace("entree: 600 300", "entree: 600 18446744073709551615")),
         cles.publique, Authenticite::Illisible},
        {"an error page", "<html>Page introuvable</html>", cles.publique, Authenticite::Illisible},
        {"key not base64", bon, "pas une clé", Authenticite::CleIllisible},
        {"key is the secret key", bon, EncoderBase64(cles.secrete), Authenticite::CleIllisible},
    };
    // EXPECT rather than ASSERT lets the remaining cases run after a failure, and the case's name
    // tells which one failed.
    for (const auto& k : cas)
        EXPECT_EQ(LireIndex(k.texte, k.cle).etat, k.attendu) << k.cas;
}

// The writer refuses by returning an empty text, so an index its own reader would reject is not
// signed.
TEST_F(Index, OnlyWhatCanBeReadIsWritten) {
    // Each case alters a fresh copy of the good sample, so it holds one defect only.
    const auto change = [](auto f) {
        IndexArchive i = indexExemple();
        f(i);
        return i;
    };
    // The last two cases break the sums: a size of 1001 is not 900 + 100, and a second entry of
    // 301 bytes ends at 901, past the directory.
    const struct {
        const char* cas;
        IndexArchive index;
    } cas[] = {
        {"empty version", change([](IndexArchive& i) { i.version.clear(); })},
        {"version with a blank after it",
         change([](IndexArchive& i) { i.version += QLatin1Char(' '); })},
        {"version on two lines",
         change([](IndexArchive& i) { i.version = QStringLiteral("2 du\n01/06/2024"); })},
        {"archive hash of 31 bytes", change([](IndexArchive& i) { i.empreinteArchive.chop(1); })},
        {"directory hash missing", change([](IndexArchive& i) { i.empreinteRepertoire.clear(); })},
        {"an entry's hash missing", change([](IndexArchive& i) { i.entrees[0].empreinte = {}; })},
        {"an empty name", change([](IndexArchive& i) { i.entrees[1].nom.clear(); })},
        {"directory not at the end", change([](IndexArchive& i) { i.tailleArchive = 1001; })},
        {"an entry past the directory", change([](IndexArchive& i) { i.entrees[1].longueur++; })},
    };
    // The unaltered sample must be written, or the empty results below would prove nothing. ASSERT
    // stops the test here in that case.
    ASSERT_FALSE(EcrireIndex(indexExemple(), cles.secrete).isEmpty());
    for (const auto& k : cas)
        EXPECT_TRUE(EcrireIndex(k.index, cles.secrete).isEmpty()) << k.cas;
    // A secret key one byte short is refused as well, with a good index.
    EXPECT_TRUE(EcrireIndex(indexExemple(), cles.secrete.chopped(1)).isEmpty());
}

// The index of archives made by another program (Info-ZIP): every entry's bytes lie where the
// index says, one after the other up to the directory, and hash to the entry's content.
class IndexDArchive : public ::testing::Test {
protected:
    // Declared first because the two paths below are built from it; the folder and its content go
    // when the fixture is destroyed.
    QTemporaryDir dossier;
    QString arbre = dossier.filePath(QStringLiteral("arbre"));
    QString archive = dossier.filePath(QStringLiteral("majkrv.zip"));
    // The byte \x80 is neither ASCII nor valid UTF-8 here, so the password must travel as raw
    // bytes all the way.
    const QByteArray motDePasse = "mot\x80passe";
    // Keyed by the entry's name as the archive stores it. It mixes a folder, random bytes that do
    // not compress, text that compresses almost to nothing, and an empty file. The map's order is
    // not the archive's, so entries are looked up by name.
    std::map<QByteArray, QByteArray> contenus = {
        {"ORBA/", {}},
        {"ORBA/orba.exe", fixtures::randomBytes(300'000)},
        {"ORBA/lisez-moi.txt", QByteArray(50'000, 'k')},
        {"ORBA/vide.txt", {}},
    };

    void faire(const std::optional<QByteArray>& mot) {
        // The folder has no file to write; it comes into being with the files under it, and its
        // entry is still expected in the archive.
        for (const auto& [nom, contenu] : contenus)
            if (!nom.endsWith('/'))
                fixtures::writeFile(arbre + QLatin1Char('/') + QString::fromUtf8(nom), contenu);
        fixtures::zipWithPassword(arbre, {QStringLiteral("ORBA")}, archive, mot);
    }
    std::optional<IndexArchive> indexer(const std::optional<QByteArray>& mot) {
        // The opened file is dereferenced at once, so the archive must exist: faire comes first.
        // No password means reading it in clear.
        return IndexerArchive(*platform::files::ReadFile::open(archive),
                              QStringLiteral("2 du 01/06/2024"), mot);
    }
};

TEST_F(IndexDArchive, EntriesLieWhereTheIndexSays) {
    for (const bool chiffree : {true, false}) {
        SCOPED_TRACE(chiffree ? "encrypted" : "in clear");
        faire(chiffree ? std::optional(motDePasse) : std::nullopt);
        const auto index = indexer(chiffree ? std::optional(motDePasse) : std::nullopt);
        ASSERT_TRUE(index.has_value());
        // Read apart from the indexer, these bytes are what each position, length and hash is
        // checked against.
        const QByteArray octets = readFileBytes(archive);
        EXPECT_EQ(index->tailleArchive, uint64_t(octets.size()));
        EXPECT_EQ(index->empreinteArchive, Editeur::empreinte(octets));
        EXPECT_EQ(index->positionRepertoire + index->longueurRepertoire, index->tailleArchive);
        // The hash runs from the directory's position to the end of the file, so it takes in the
        // closing record as well as the central headers.
        EXPECT_EQ(index->empreinteRepertoire,
                  Editeur::empreinte(octets.mid(qsizetype(index->positionRepertoire))));
        // "PK\1\2" opens a central directory header in the zip format.
        EXPECT_EQ(octets.mid(qsizetype(index->positionRepertoire), 4), QByteArray("PK\1\2"));
        ASSERT_EQ(index->entrees.size(), contenus.size());
        // Where the next entry must start. From 0, each entry has to begin where the one before it
        // ended, which rules out gaps and overlaps.
        uint64_t suite = 0;
        for (const EntreeIndex& e : index->entrees) {
            SCOPED_TRACE(e.nom.toStdString());
            // The name is checked before contenus[e.nom] is used, because operator[] would insert
            // an empty content for an unknown name.
            ASSERT_EQ(contenus.count(e.nom), 1u);
            EXPECT_EQ(e.position, suite);
            // "PK\3\4" opens a local header, so an entry's position points at its header and not
            // at its data. Its length therefore counts the header too.
            EXPECT_EQ(octets.mid(qsizetype(e.position), 4), QByteArray("PK\3\4"));
            // Size and hash are those of the content once decrypted and inflated, not of the bytes
            // stored in the archive.
            EXPECT_EQ(e.taille, uint64_t(contenus[e.nom].size()));
            EXPECT_EQ(e.empreinte, Editeur::empreinte(contenus[e.nom]));
            suite = e.position + e.longueur;
        }
        // The last entry must end exactly where the directory begins.
        EXPECT_EQ(suite, index->positionRepertoire);
        // What is indexed is signed and read back whole.
        const Editeur cles;
        const IndexLu lu = LireIndex(EcrireIndex(*index, cles.secrete), cles.publique);
        EXPECT_EQ(lu.etat, Authenticite::Valide);
        EXPECT_EQ(lu.index, *index);
        // The second pass then builds its tree anew.
        QDir(arbre).removeRecursively();
    }
}

TEST_F(IndexDArchive, WhatCannotBeDecodedIsNotIndexed) {
    faire(motDePasse);
    // The right password has to work first, or the refusals that follow could have another cause.
    ASSERT_TRUE(indexer(motDePasse).has_value());
    EXPECT_FALSE(indexer(std::nullopt).has_value()) << "no password";
    EXPECT_FALSE(indexer(QByteArray("mot\x81passe")).has_value()) << "wrong password";
    // One byte of an entry's data changed: its CRC no longer matches.
    const auto index = indexer(motDePasse);
    // Kept intact, so that each round below starts from the good archive.
    QByteArray octets = readFileBytes(archive);
    for (const EntreeIndex& e : index->entrees) {
        // Leaves out the folder and the empty file, which have no content to damage.
        if (e.taille < 1000)
            continue;
        QByteArray change = octets;
        const qsizetype milieu = qsizetype(e.position + e.longueur / 2);
        // Flipping a bit with XOR is sure to change the byte, whatever its value.
        change[milieu] = char(change[milieu] ^ 0x10);
        ASSERT_TRUE(writeBytesFile(archive, change));
        EXPECT_FALSE(indexer(motDePasse).has_value()) << e.nom.toStdString();
    }
    // This comes last because it overwrites the archive.
    ASSERT_TRUE(writeBytesFile(archive, "pas une archive"));
    EXPECT_FALSE(indexer(motDePasse).has_value()) << "no archive";
}

} // namespace
