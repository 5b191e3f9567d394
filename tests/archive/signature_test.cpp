/*
 * Checks the signature text that accompanies an update archive, from its making to the acceptance
 * or refusal of the archive. The helpers build keys, hashes and signature texts directly with
 * libsodium, and LireSignature reads those texts back into a state and the signed version, size
 * and hash. Those signed values are then compared with the archive on disk, or with a hash taken
 * while it was being written. The last group runs the signing tool as a separate process in a
 * temporary folder and checks its exit code, its messages and the files it leaves.
 */
#include "files.h"
#include "signature.h"
#include "test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sodium.h>

#include <sys/stat.h>

namespace {

// The two halves are kept in the forms their users take: LireSignature receives the public key as
// base64 text, while libsodium and EcrireSignature receive the secret key as raw bytes.
struct PaireDeCles {
    QByteArray publique; // base64
    QByteArray secrete;  // raw, 64 bytes
};

PaireDeCles nouvellePaire() {
    // sodium_init returns 0 the first time, 1 when the library is already initialised and -1 on
    // failure, so repeated calls from one test to the next pass this check.
    EXPECT_GE(sodium_init(), 0);
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    // The lengths are given explicitly because a key may contain zero bytes, at which a plain C
    // string would end.
    return {EncoderBase64(QByteArray(reinterpret_cast<char*>(pk), sizeof pk)),
            QByteArray(reinterpret_cast<char*>(sk), sizeof sk)};
}

// Unkeyed BLAKE2b with a 32-byte result, computed in one call. It is the reference against which
// the program's own hashes of files and pieces are compared.
QByteArray blake2b(const QByteArray& octets) {
    unsigned char h[32];
    crypto_generichash(h, sizeof h, reinterpret_cast<const unsigned char*>(octets.constData()),
                       size_t(octets.size()), nullptr, 0);
    return QByteArray(reinterpret_cast<char*>(h), sizeof h);
}

// The maker's side, written from the format's description, independently of the program's
// code: the four lines, their Ed25519 signature, the signature line.
QByteArray signer(const QByteArray& version, const QByteArray& contenu, const QByteArray& secrete,
                  const char* fin = "\n") {
    // The lines are built with LF ends, the last one included, and the hash is in lower-case hex.
    // For the fixture's 10,000 bytes the third line is "taille: 10000".
    const QByteArray lignes = "MajKRV signature 1\nversion: " + version +
                              "\ntaille: " + QByteArray::number(contenu.size()) +
                              "\nblake2b: " + blake2b(contenu).toHex() + "\n";
    unsigned char sig[crypto_sign_BYTES];
    // The signature covers exactly these four lines. No key length is passed, so secrete must hold
    // the full 64 bytes.
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(lignes.constData()),
                         size_t(lignes.size()),
                         reinterpret_cast<const unsigned char*>(secrete.constData()));
    QByteArray texte = lignes + "signature: " +
                       EncoderBase64(QByteArray(reinterpret_cast<char*>(sig), sizeof sig)) + "\n";
    // The line ends are changed only after signing. A CR LF text therefore carries a signature of
    // the LF form, and it verifies only if the reader goes back to LF before checking.
    texte.replace("\n", fin);
    return texte;
}

QByteArray octetsAleatoires(qsizetype taille) {
    // The buffer starts uninitialised, which is fine because the next call fills all of it.
    QByteArray b(taille, Qt::Uninitialized);
    randombytes_buf(b.data(), size_t(b.size()));
    return b;
}

// One line of a signature text replaced.
QByteArray remplacerLigne(const QByteArray& texte, int ligne, const QByteArray& par) {
    // A good text ends with a line feed, so the split gives six parts: header, version, size, hash
    // and signature at 0 to 4, then an empty one. Joining them restores the final line feed.
    QList<QByteArray> lignes = texte.split('\n');
    // The signature is not computed again, so changing a signed line leaves a signature that no
    // longer matches. The index must be that of an existing part.
    lignes[ligne] = par;
    return lignes.join('\n');
}

// Members are initialised in the order they are declared: dossier has to stay before archive,
// whose path is built from it. Each test gets its own key pair and random content.
class Signature : public ::testing::Test {
protected:
    QTemporaryDir dossier;
    PaireDeCles cles = nouvellePaire();
    QString archive = dossier.filePath(QStringLiteral("majkrv.zip"));
    QByteArray contenu = octetsAleatoires(10'000);
    QByteArray version = "4 du 05/01/2027";

    void SetUp() override { ASSERT_TRUE(writeBytesFile(archive, contenu)); }
    // The file is opened again at each call, so a test can rewrite it and ask again with the same
    // signed values. Only the size and hash are judged here; the state of the signature is
    // asserted separately.
    bool conforme(const SignatureLue& lue) {
        return FichierConforme(*platform::files::ReadFile::open(archive), lue.signee);
    }
};

// Ed25519 is deterministic: the same key and the same lines give the same 64 bytes. That is why
// the text written by the program can be compared whole with the one from signer.
TEST_F(Signature, WhatIsSignedIsReadBackExactly) {
    const SignatureLue lue = LireSignature(signer(version, contenu, cles.secrete), cles.publique);
    ASSERT_EQ(lue.etat, Authenticite::Valide);
    EXPECT_EQ(lue.signee.version, QString::fromLatin1(version));
    EXPECT_EQ(lue.signee.taille, 10'000u);
    EXPECT_EQ(lue.signee.empreinte, blake2b(contenu));
    EXPECT_TRUE(conforme(lue));
    // The program writes the very text the format describes.
    EXPECT_EQ(EcrireSignature(lue.signee, cles.secrete), signer(version, contenu, cles.secrete));
    // A version text in UTF-8 is signed as such.
    const SignatureLue accent =
        LireSignature(signer("5 du 01/03/2027 (été)", contenu, cles.secrete), cles.publique);
    ASSERT_EQ(accent.etat, Authenticite::Valide);
    EXPECT_EQ(accent.signee.version, QStringLiteral("5 du 01/03/2027 (été)"));
}

TEST_F(Signature, EachDefectIsToldApart) {
    const PaireDeCles autre = nouvellePaire();
    const QByteArray bonne = signer(version, contenu, cles.secrete);
    // The signature line of a file signed with the program's old scheme (Ed25519ph of the
    // archive, alone on its line).
    crypto_sign_state etat;
    crypto_sign_init(&etat);
    // The archive's content itself goes into this signature, whereas the present format signs the
    // four lines that describe it.
    crypto_sign_update(&etat, reinterpret_cast<const unsigned char*>(contenu.constData()),
                       size_t(contenu.size()));
    unsigned char ancienne[crypto_sign_BYTES];
    crypto_sign_final_create(&etat, ancienne, nullptr,
                             reinterpret_cast<const unsigned char*>(cles.secrete.constData()));
    // The result is a single base64 line with no header, so it must be reported as unreadable and
    // not as a wrong signature.
    const QByteArray ancienFormat =
        EncoderBase64(QByteArray(reinterpret_cast<char*>(ancienne), sizeof ancienne)) + "\n";

    // Invalide is for a text in the right form whose signature does not match the lines or the
    // key; Illisible is for any departure from the form. "taille: 10001" is well formed and so
    // Invalide, while "taille: 010000" is Illisible although it means the same number as the
    // signed one.
    const struct {
        const char* cas;
        // The form allows a single spelling of each value: a capital hex digit, a plus sign or an
        // extra blank is refused even when the value is unchanged. The oversized number has twenty
        // digits and exceeds 18446744073709551615, the largest 64-bit unsigned value. Line ends
        // are the exception: LF and CR LF are both accepted, even mixed in one text.
        QByteArray texte;
        // A line end after the base64 key is accepted, but the decoded key must have 32 bytes: 31
        // bytes, or the 64 of the secret key, give CleIllisible.
        QByteArray cle;
        // The last row has both an empty key and an empty text and expects CleIllisible, so a bad
        // key takes precedence over a missing signature.
        Authenticite attendu;
    } cas[] = {
        {"good", bonne, cles.publique, Authenticite::Valide},
        {"CR LF lines", signer(version, contenu, cles.secrete, "\r\n"), cles.publique + "\n",
         Authenticite::Valide},
        {"some lines CR LF", remplacerLigne(bonne, 2, bonne.split('\n')[2] + "\r"), cles.publique,
         Authenticite::Valide},
        {"missing", "", cles.publique, Authenticite::Absente},
        {"only blanks", " \r\n", cles.publique, Authenticite::Absente},
        {"by another key", signer(version, contenu, autre.secrete), cles.publique,
         Authenticite::Invalide},
        {"checked with another key", bonne, autre.publique, Authenticite::Invalide},
        {"version changed", remplacerLigne(bonne, 1, "version: 5 du 01/01/2030"), cles.publique,
         Authenticite::Invalide},
        {"size changed", remplacerLigne(bonne, 2, "taille: 10001"), cles.publique,
         Authenticite::Invalide},
        {"hash changed", remplacerLigne(bonne, 3, "blake2b: " + blake2b("autre").toHex()),
         cles.publique, Authenticite::Invalide},
        {"the old format", ancienFormat, cles.publique, Authenticite::Illisible},
        {"another format version", remplacerLigne(bonne, 0, "MajKRV signature 2"), cles.publique,
         Authenticite::Illisible},
        {"lines in another order",
         remplacerLigne(remplacerLigne(bonne, 1, bonne.split('\n')[2]), 2, bonne.split('\n')[1]),
         cles.publique, Authenticite::Illisible},
        {"a line more", bonne + "commentaire: x\n", cles.publique, Authenticite::Illisible},
        {"a line less", remplacerLigne(bonne, 3, {}).replace("\n\n", "\n"), cles.publique,
         Authenticite::Illisible},
        {"hash in capitals",
         remplacerLigne(bonne, 3, "blake2b: " + blake2b(contenu).toHex().toUpper()), cles.publique,
         Authenticite::Illisible},
        {"hash too short",
         remplacerLigne(bonne, 3, "blake2b: " + blake2b(contenu).toHex().chopped(1)), cles.publique,
         Authenticite::Illisible},
        {"size with a sign", remplacerLigne(bonne, 2, "taille: +10000"), cles.publique,
         Authenticite::Illisible},
        {"size with a leading zero", remplacerLigne(bonne, 2, "taille: 010000"), cles.publique,
         Authenticite::Illisible},
        {"size too large", remplacerLigne(bonne, 2, "taille: 99999999999999999999"), cles.publique,
         Authenticite::Illisible},
        {"version with a blank after it", remplacerLigne(bonne, 1, "version: " + version + " "),
         cles.publique, Authenticite::Illisible},
        {"empty version", remplacerLigne(bonne, 1, "version: "), cles.publique,
         Authenticite::Illisible},
        {"signature of 63 bytes",
         remplacerLigne(bonne, 4, "signature: " + EncoderBase64(QByteArray(63, 's'))),
         cles.publique, Authenticite::Illisible},
        {"text after the signature", remplacerLigne(bonne, 4, bonne.split('\n')[4] + " x"),
         cles.publique, Authenticite::Illisible},
        {"an error page", "<html>Page introuvable</html>", cles.publique, Authenticite::Illisible},
        // Bytes that were not signed, around or inside a good signature.
        {"blank lines before", "\r\n\n" + bonne, cles.publique, Authenticite::Illisible},
        {"a blank line after", bonne + "\n", cles.publique, Authenticite::Illisible},
        {"CR LF lines, a blank line after", signer(version, contenu, cles.secrete, "\r\n") + "\r\n",
         cles.publique, Authenticite::Illisible},
        {"a blank line between", remplacerLigne(bonne, 2, bonne.split('\n')[2] + "\n"),
         cles.publique, Authenticite::Illisible},
        {"blanks after the base64", remplacerLigne(bonne, 4, bonne.split('\n')[4] + "  "),
         cles.publique, Authenticite::Illisible},
        {"a tab after the base64", remplacerLigne(bonne, 4, bonne.split('\n')[4] + "\t"),
         cles.publique, Authenticite::Illisible},
        {"a blank before the first line", " " + bonne, cles.publique, Authenticite::Illisible},
        {"no line end after the signature", bonne.chopped(1), cles.publique,
         Authenticite::Illisible},
        {"lines ended by CR alone", QByteArray(bonne).replace('\n', '\r'), cles.publique,
         Authenticite::Illisible},
        {"a byte order mark", "\xEF\xBB\xBF" + bonne, cles.publique, Authenticite::Illisible},
        {"version ending in an incomplete UTF-8 sequence",
         remplacerLigne(bonne, 1, "version: " + version + "\xC3"), cles.publique,
         Authenticite::Illisible},
        {"version with a byte that is no UTF-8",
         remplacerLigne(bonne, 1, "version: 4 du\xFF 05/01/2027"), cles.publique,
         Authenticite::Illisible},
        {"key not base64", bonne, "pas une clé", Authenticite::CleIllisible},
        {"key of 31 bytes", bonne, EncoderBase64(QByteArray(31, 'k')), Authenticite::CleIllisible},
        {"key is the secret key", bonne, EncoderBase64(cles.secrete), Authenticite::CleIllisible},
        {"key empty, signature missing", "", "", Authenticite::CleIllisible},
    };
    // Only the state is compared; the label tells which row failed, since the loop goes on after a
    // failure.
    for (const auto& k : cas)
        EXPECT_EQ(LireSignature(k.texte, k.cle).etat, k.attendu) << k.cas;
}

// The signed size and hash are those of the bytes: any change of the archive is seen.
TEST_F(Signature, AnyChangedByteOfTheArchiveIsSeen) {
    // The signature is made once, for the original content. Only the file changes afterwards, so
    // each refusal comes from comparing it with the signed size and hash.
    const SignatureLue lue = LireSignature(signer(version, contenu, cles.secrete), cles.publique);
    ASSERT_EQ(lue.etat, Authenticite::Valide);
    // For 10,000 bytes the positions are 0, 5000 and 9999: both ends and the middle.
    for (qsizetype position : {qsizetype(0), contenu.size() / 2, contenu.size() - 1}) {
        QByteArray change = contenu;
        // Flipping one bit always gives a different byte and keeps the size, so only the hash can
        // reveal the change.
        change[position] = char(change[position] ^ 0x01);
        ASSERT_TRUE(writeBytesFile(archive, change));
        EXPECT_FALSE(conforme(lue)) << "byte " << position;
    }
    // The next two changes alter the size as well: 10,001 bytes here, then 9,999.
    ASSERT_TRUE(writeBytesFile(archive, contenu + 'x'));
    EXPECT_FALSE(conforme(lue)) << "appended";
    ASSERT_TRUE(writeBytesFile(archive, contenu.chopped(1)));
    EXPECT_FALSE(conforme(lue)) << "cut";
    // With the original bytes back, the same signed values are accepted again: the refusals
    // depended on the file alone.
    ASSERT_TRUE(writeBytesFile(archive, contenu));
    EXPECT_TRUE(conforme(lue));
}

// Many read chunks and a partial last one: every byte, up to the very last, is covered.
TEST_F(Signature, ALargeArchiveIsHashedWhole) {
    // That is 50,331,665 bytes. The extra 17 leave a partial last chunk for any chunk size that is
    // a power of two above 16.
    QByteArray grand = octetsAleatoires(48 * 1024 * 1024 + 17);
    ASSERT_TRUE(writeBytesFile(archive, grand));
    const auto fichier = platform::files::ReadFile::open(archive);
    EXPECT_EQ(EmpreinteFichier(*fichier), blake2b(grand));
    const SignatureLue lue = LireSignature(signer(version, grand, cles.secrete), cles.publique);
    EXPECT_TRUE(conforme(lue));
    // The changed byte is the very last one, so a hash that dropped the partial chunk would still
    // accept the file.
    grand[grand.size() - 1] = char(grand[grand.size() - 1] ^ 0x80);
    ASSERT_TRUE(writeBytesFile(archive, grand));
    EXPECT_FALSE(conforme(lue));
}

// Pieces of every size, an empty one among them, hash as the whole does; a restart forgets.
TEST(EmpreinteEnCours, PiecesHashAsTheWholeAndARestartForgetsThem) {
    // With pieces of 4,099 bytes, these 204,803 bytes make 49 full pieces and a last one of 3,952.
    const QByteArray octets = octetsAleatoires(200 * 1024 + 3);
    const struct {
        const char* cas;
        qsizetype morceau;
    } cas[] = {{"one byte", 1}, {"odd pieces", 4099}, {"one piece", octets.size()}};
    for (const auto& c : cas) {
        EmpreinteEnCours empreinte;
        empreinte.ajouter(octetsAleatoires(777)); // forgotten below
        EXPECT_EQ(empreinte.octets(), 777u) << c.cas;
        // The 777 bytes added before must leave no trace in either the count or the hash, as the
        // checks after the loop show.
        empreinte.recommencer();
        // An empty view, with no data behind it, must be accepted and change nothing.
        empreinte.ajouter(QByteArrayView());
        for (qsizetype i = 0; i < octets.size(); i += c.morceau) {
            // The length is capped at what remains, because sliced requires the range to lie
            // within the data.
            empreinte.ajouter(
                QByteArrayView(octets).sliced(i, std::min(c.morceau, octets.size() - i)));
            if (i == 0) { // taken midway, the hash lets more bytes come
                EXPECT_EQ(empreinte.empreinte(), blake2b(octets.left(c.morceau))) << c.cas;
            }
        }
        EXPECT_EQ(empreinte.octets(), uint64_t(octets.size())) << c.cas;
        // In the "one piece" case the hash was already taken once in the loop with the same bytes,
        // so asking twice must give the same answer.
        EXPECT_EQ(empreinte.empreinte(), blake2b(octets)) << c.cas;
    }
    // With nothing added, the result is the hash of an empty input, a full 32 bytes, not an empty
    // array.
    EXPECT_EQ(EmpreinteEnCours().empreinte(), blake2b(QByteArray()));
}

// The hash taken as the file was written stands for it only when the open file has as many
// bytes; otherwise the file itself is read.
TEST_F(Signature, TheHashTakenWhileWritingStandsForTheFileOnlyAtTheSameSize) {
    const SignatureLue lue = LireSignature(signer(version, contenu, cles.secrete), cles.publique);
    ASSERT_EQ(lue.etat, Authenticite::Valide);
    // This is content of the same size with another first byte, so a comparison of sizes cannot
    // tell it from the signed one.
    QByteArray autre = contenu;
    autre[0] = char(autre[0] ^ 0x01);
    // Builds the size and hash that a download would have recorded had it written these bytes,
    // whatever the file on disk holds.
    const auto ecrite = [](const QByteArray& octets) {
        return EmpreinteTelechargee{uint64_t(octets.size()), blake2b(octets)};
    };
    // When the sizes differ, the recorded hash is ignored and the file is read. With 9,999 bytes
    // recorded for a good file of 10,000, reading it gives the right hash and the answer is true.
    // With 10,000 recorded for a file of 10,001, the file is read too, and it does not match what
    // was signed.
    const struct {
        const char* cas;
        QByteArray fichier;
        // With equal sizes this hash decides alone: the one of autre is refused although the file
        // on disk is good. A hash cut to 16 bytes is refused too, even though it is the start of
        // the right one.
        std::optional<EmpreinteTelechargee> ecrite;
        bool conforme;
    } cas[] = {
        {"hashed as written", contenu, ecrite(contenu), true},
        {"nothing hashed: the file is read", contenu, std::nullopt, true},
        {"nothing hashed, another file", autre, std::nullopt, false},
        {"bytes appended after the writing", contenu + 'x', ecrite(contenu), false},
        {"bytes cut after the writing", contenu.chopped(1), ecrite(contenu), false},
        // The hash taken is what is compared: the file is not read again.
        {"other bytes hashed, the same size", contenu, ecrite(autre), false},
        {"fewer bytes hashed than the file holds", contenu, ecrite(contenu.chopped(1)), true},
        {"a hash of the wrong size", contenu,
         EmpreinteTelechargee{uint64_t(contenu.size()), blake2b(contenu).left(16)}, false},
    };
    for (const auto& c : cas) {
        // The file is rewritten before it is opened, so the size compared is that of this row's
        // content.
        ASSERT_TRUE(writeBytesFile(archive, c.fichier)) << c.cas;
        EXPECT_EQ(
            TelechargementConforme(*platform::files::ReadFile::open(archive), lue.signee, c.ecrite),
            c.conforme)
            << c.cas;
    }
}

TEST_F(Signature, OnlyAVersionOfOneLineIsSigned) {
    // The refusal shows as an empty text. The four versions are an empty one, one with a blank
    // before, one with a blank after and one with a line feed inside; LireSignature could not read
    // these back as a single clean line.
    for (const char* v : {"", " 4 du 05/01/2027", "4 du 05/01/2027 ", "4 du\n05/01/2027"})
        EXPECT_TRUE(
            EcrireSignature({QString::fromUtf8(v), 3, blake2b("abc")}, cles.secrete).isEmpty())
            << v;
}

// The maker's tool, run as the maker runs it.
class Signataire : public ::testing::Test {
protected:
    // This is the tool's working folder, so relative names in the arguments, and the default key
    // names, are resolved here.
    QTemporaryDir dossier;

    // A run that did not end normally gives code -1. A test that expects a failure therefore also
    // looks for a message in sortie, since a crash would satisfy "not 0" as well.
    struct Resultat {
        int code;
        QString sortie;
    };
    // Runs the tool to its end and returns its code and everything it printed. Errors and ordinary
    // output are merged, so a message is found whichever stream it was written to.
    Resultat lancer(const QStringList& arguments) {
        QProcess p;
        p.setWorkingDirectory(dossier.path());
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral(MAJKRV_SIGNER), arguments);
        // There is no time limit: a tool that hangs would block the test. The call returns false
        // when the program could not be started.
        EXPECT_TRUE(p.waitForFinished(-1)) << "majkrv-signer did not run";
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                QString::fromUtf8(p.readAll())}; // UTF-8 into a pipe, on every system
    }
    QString chemin(const QString& nom) const { return dossier.filePath(nom); }
};

TEST_F(Signataire, KeygenSignVerifyRoundTrip) {
    // The test does not create the folder "cles"; keygen has to do it.
    const Resultat cles = lancer({QStringLiteral("keygen"), QStringLiteral("cles")});
    ASSERT_EQ(cles.code, 0);
    // Paths as the system writes them, accents as they are.
    EXPECT_TRUE(cles.sortie.contains(QDir::toNativeSeparators(QStringLiteral("cles/majkrv.pub"))))
        << cles.sortie.toStdString();
    EXPECT_TRUE(cles.sortie.contains(QStringLiteral("Clé secrète"))) << cles.sortie.toStdString();
    const QString pub = chemin(QStringLiteral("cles/majkrv.pub"));
    const QString key = chemin(QStringLiteral("cles/majkrv.key"));
    const QByteArray clePublique = readFileBytes(pub);
    // The published file must decode to a 32-byte key, the size Ed25519 verification needs.
    ASSERT_TRUE(DecoderBase64(clePublique, crypto_sign_PUBLICKEYBYTES).has_value());

    const QString archive = chemin(QStringLiteral("majkrv.zip"));
    const QByteArray contenu = octetsAleatoires(200'000);
    ASSERT_TRUE(writeBytesFile(archive, contenu));
    const QString version = QStringLiteral("2 du 01/06/2024");
    const Resultat signe = lancer({QStringLiteral("sign"), archive, version, key});
    ASSERT_EQ(signe.code, 0);
    // On success the tool prints only the path of the signature file, which is the archive's name
    // followed by ".sig". Trimming removes the line end.
    EXPECT_EQ(signe.sortie.trimmed(), QDir::toNativeSeparators(archive + QStringLiteral(".sig")));
    // What the updater fetches and checks is exactly what the tool wrote.
    const SignatureLue lue =
        LireSignature(readFileBytes(archive + QStringLiteral(".sig")), clePublique);
    ASSERT_EQ(lue.etat, Authenticite::Valide);
    EXPECT_EQ(lue.signee.version, version);
    EXPECT_TRUE(FichierConforme(*platform::files::ReadFile::open(archive), lue.signee));
    const Resultat valide = lancer({QStringLiteral("verify"), archive, pub});
    EXPECT_EQ(valide.code, 0) << valide.sortie.toStdString();
    EXPECT_TRUE(
        valide.sortie.contains(QStringLiteral("version « 2 du 01/06/2024 », 200000 octets")))
        << valide.sortie.toStdString();
    // The version is an optional last argument of verify; when given, it must equal the signed
    // one.
    EXPECT_EQ(lancer({QStringLiteral("verify"), archive, pub, version}).code, 0);

    const Resultat autreVersion =
        lancer({QStringLiteral("verify"), archive, pub, QStringLiteral("5 du 01/01/2030")});
    // The signature itself is still good here: the other version alone must make the command fail.
    EXPECT_NE(autreVersion.code, 0);
    EXPECT_TRUE(autreVersion.sortie.contains(QStringLiteral("et non de « 5 du 01/01/2030 »")))
        << autreVersion.sortie.toStdString();

    QByteArray change = contenu;
    // One bit changes and the size stays at 200,000, while the signature file is left as it was.
    // The signature still matches its own lines, so it is the archive's hash that gives the change
    // away.
    change[1000] = char(change[1000] ^ 0x04);
    ASSERT_TRUE(writeBytesFile(archive, change));
    const Resultat refuse = lancer({QStringLiteral("verify"), archive, pub});
    EXPECT_NE(refuse.code, 0);
    EXPECT_TRUE(refuse.sortie.contains(QStringLiteral("signature invalide")))
        << refuse.sortie.toStdString();

    // The archive is still the altered one, yet the message must speak of the absent signature.
    QFile::remove(archive + QStringLiteral(".sig"));
    const Resultat absente = lancer({QStringLiteral("verify"), archive, pub});
    EXPECT_NE(absente.code, 0);
    EXPECT_TRUE(absente.sortie.contains(QStringLiteral("absente"))) << absente.sortie.toStdString();
}

// Permission bits are the Linux system's (the Windows build leaves this test out).
TEST_F(Signataire, TheSecretKeyIsItsOwnersAlone) {
    ASSERT_EQ(lancer({QStringLiteral("keygen"), QStringLiteral("cles")}).code, 0);
    struct stat st {};
    const QString key = chemin(QStringLiteral("cles/majkrv.key"));
    // encodeName turns the path into the bytes the file system uses, which is what stat takes.
    ASSERT_EQ(::stat(QFile::encodeName(key).constData(), &st), 0);
    // The mask drops the file type and keeps the permission and special bits, so the mode must be
    // exactly 0600: read and write for the owner, nothing for others.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(Signataire, SignUsesTheKeyOfTheCurrentFolderByDefault) {
    // Without a folder argument, keygen writes majkrv.key and majkrv.pub into the working folder,
    // where sign then looks for the key.
    ASSERT_EQ(lancer({QStringLiteral("keygen")}).code, 0);
    const QString archive = chemin(QStringLiteral("maj.zip"));
    // Four bytes are enough: signing needs only the size and hash of the file, not a complete
    // archive.
    ASSERT_TRUE(writeBytesFile(archive, "PK\x03\x04"));
    ASSERT_EQ(lancer({QStringLiteral("sign"), QStringLiteral("maj.zip"),
                      QStringLiteral("3 du 01/09/2024")})
                  .code,
              0);
    EXPECT_EQ(LireSignature(readFileBytes(archive + QStringLiteral(".sig")),
                            readFileBytes(chemin(QStringLiteral("majkrv.pub"))))
                  .etat,
              Authenticite::Valide);
}

TEST_F(Signataire, AnExistingKeyPairIsNeverReplaced) {
    ASSERT_EQ(lancer({QStringLiteral("keygen")}).code, 0);
    // Both files are read before the second attempt and compared after it. Replacing just one of
    // them would leave two halves that no longer belong together.
    const QByteArray secrete = readFileBytes(chemin(QStringLiteral("majkrv.key")));
    const QByteArray publique = readFileBytes(chemin(QStringLiteral("majkrv.pub")));
    const Resultat encore = lancer({QStringLiteral("keygen")});
    EXPECT_NE(encore.code, 0);
    EXPECT_TRUE(encore.sortie.contains(QStringLiteral("existe déjà")))
        << encore.sortie.toStdString();
    EXPECT_EQ(readFileBytes(chemin(QStringLiteral("majkrv.key"))), secrete);
    EXPECT_EQ(readFileBytes(chemin(QStringLiteral("majkrv.pub"))), publique);
}

TEST_F(Signataire, BadArgumentsAndBadKeysAreRefused) {
    const QString archive = chemin(QStringLiteral("maj.zip"));
    ASSERT_TRUE(writeBytesFile(archive, "PK"));
    // This file exists but holds no key. The rows with a faulty version name it on purpose: the
    // message must be about the version, so the version is judged before the key is read.
    ASSERT_TRUE(writeBytesFile(chemin(QStringLiteral("faux.key")), "pas une clé\n"));
    // The rows go from the command's shape to the version, then the key. An empty version is an
    // argument that was given, so it gets its own message and not the usage text. A folder passed
    // as the key exists but cannot be read as a file, hence "illisible" and not "introuvable". In
    // the last row the missing archive must be reported, although the key is bad too.
    const struct {
        QStringList arguments;
        // Only a part of the output is compared, so the rest of the wording may change without
        // breaking the test.
        QString message;
    } cas[] = {
        {{}, QStringLiteral("Utilisation")},
        {{QStringLiteral("signer"), archive}, QStringLiteral("Utilisation")},
        {{QStringLiteral("verify"), archive}, QStringLiteral("Utilisation")},
        {{QStringLiteral("sign"), archive}, QStringLiteral("Utilisation")},
        // The old command line, the key where the version goes: no date, refused.
        {{QStringLiteral("sign"), archive, chemin(QStringLiteral("faux.key"))},
         QStringLiteral("qui finit par sa date")},
        // Each fault of the version is named.
        {{QStringLiteral("sign"), archive, QStringLiteral("2 du 01/06/2024 "),
          chemin(QStringLiteral("faux.key"))},
         QStringLiteral("« 2 du 01/06/2024  » finit par un blanc")},
        {{QStringLiteral("sign"), archive, QStringLiteral(" 2 du 01/06/2024"),
          chemin(QStringLiteral("faux.key"))},
         QStringLiteral("«  2 du 01/06/2024 » commence par un blanc")},
        {{QStringLiteral("sign"), archive, QStringLiteral("2 du\n01/06/2024"),
          chemin(QStringLiteral("faux.key"))},
         QStringLiteral("tient sur plusieurs lignes")},
        {{QStringLiteral("sign"), archive, QString(), chemin(QStringLiteral("faux.key"))},
         QStringLiteral("est vide")},
        {{QStringLiteral("sign"), archive, QStringLiteral("2 du 31/02/2024"),
          chemin(QStringLiteral("faux.key"))},
         QStringLiteral("finit par une date qui n'existe pas : 31/02/2024")},
        {{QStringLiteral("sign"), archive, QStringLiteral("2 du 01/13/2024"),
          chemin(QStringLiteral("faux.key"))},
         QStringLiteral("date qui n'existe pas : 01/13/2024")},
        // A key that is not there, and one that cannot be read.
        {{QStringLiteral("sign"), archive, QStringLiteral("2 du 01/06/2024"),
          chemin(QStringLiteral("absente.key"))},
         QStringLiteral("clé secrète ") +
             QDir::toNativeSeparators(chemin(QStringLiteral("absente.key"))) +
             QStringLiteral(" introuvable")},
        {{QStringLiteral("sign"), archive, QStringLiteral("2 du 01/06/2024"), dossier.path()},
         QStringLiteral("illisible")},
        {{QStringLiteral("verify"), archive, chemin(QStringLiteral("absente.pub"))},
         QStringLiteral("clé publique ") +
             QDir::toNativeSeparators(chemin(QStringLiteral("absente.pub"))) +
             QStringLiteral(" introuvable")},
        {{QStringLiteral("sign"), archive, QStringLiteral("2 du 01/06/2024"),
          chemin(QStringLiteral("faux.key"))},
         QStringLiteral("n'est pas une clé secrète")},
        {{QStringLiteral("verify"), archive, chemin(QStringLiteral("faux.key"))},
         QStringLiteral("n'est pas une clé publique")},
        {{QStringLiteral("verify"), chemin(QStringLiteral("absente.zip")),
          chemin(QStringLiteral("faux.key"))},
         QStringLiteral("introuvable")},
    };
    for (const auto& k : cas) {
        const Resultat r = lancer(k.arguments);
        EXPECT_NE(r.code, 0) << k.arguments.join(u' ').toStdString();
        EXPECT_TRUE(r.sortie.contains(k.message)) << r.sortie.toStdString();
    }
    // The rows share this archive for signing, so one check after the loop shows that no refused
    // run left a signature file behind.
    EXPECT_FALSE(QFile::exists(archive + QStringLiteral(".sig")));
}

} // namespace
