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

struct PaireDeCles {
    QByteArray publique; // base64
    QByteArray secrete;  // raw, 64 bytes
};

PaireDeCles nouvellePaire() {
    EXPECT_GE(sodium_init(), 0);
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    return {EncoderBase64(QByteArray(reinterpret_cast<char*>(pk), sizeof pk)),
            QByteArray(reinterpret_cast<char*>(sk), sizeof sk)};
}

// The maker's side, written independently of the program's check: Ed25519ph of the bytes.
QByteArray signer(const QByteArray& contenu, const QByteArray& secrete) {
    crypto_sign_state etat;
    crypto_sign_init(&etat);
    crypto_sign_update(&etat, reinterpret_cast<const unsigned char*>(contenu.constData()),
                       size_t(contenu.size()));
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_final_create(&etat, sig, nullptr,
                             reinterpret_cast<const unsigned char*>(secrete.constData()));
    return EncoderBase64(QByteArray(reinterpret_cast<char*>(sig), sizeof sig));
}

QByteArray octetsAleatoires(qsizetype taille) {
    QByteArray b(taille, Qt::Uninitialized);
    randombytes_buf(b.data(), size_t(b.size()));
    return b;
}

class Signature : public ::testing::Test {
protected:
    QTemporaryDir dossier;
    PaireDeCles cles = nouvellePaire();
    QString archive = dossier.filePath(QStringLiteral("majkrv.zip"));
    QByteArray contenu = octetsAleatoires(10'000);

    void SetUp() override { ASSERT_TRUE(writeBytesFile(archive, contenu)); }
};

TEST_F(Signature, EachDefectIsToldApart) {
    const PaireDeCles autre = nouvellePaire();
    const QByteArray bonne = signer(contenu, cles.secrete);
    QByteArray unOctetDeMoins = *DecoderBase64(bonne, crypto_sign_BYTES);
    unOctetDeMoins.chop(1);
    // A plain Ed25519 signature of the same bytes is another scheme: not accepted.
    unsigned char simple[crypto_sign_BYTES];
    crypto_sign_detached(
        simple, nullptr, reinterpret_cast<const unsigned char*>(contenu.constData()),
        size_t(contenu.size()), reinterpret_cast<const unsigned char*>(cles.secrete.constData()));

    const struct {
        const char* cas;
        QByteArray signature;
        QByteArray cle;
        Authenticite attendu;
    } cas[] = {
        {"good", bonne, cles.publique, Authenticite::Valide},
        {"good, as a .sig file ends", "\r\n  " + bonne + "\r\n", cles.publique + "\n",
         Authenticite::Valide},
        {"missing", "", cles.publique, Authenticite::Absente},
        {"only blanks", " \r\n", cles.publique, Authenticite::Absente},
        {"of another file", signer(octetsAleatoires(10'000), cles.secrete), cles.publique,
         Authenticite::Invalide},
        {"by another key", signer(contenu, autre.secrete), cles.publique, Authenticite::Invalide},
        {"checked with another key", bonne, autre.publique, Authenticite::Invalide},
        {"plain Ed25519", EncoderBase64(QByteArray(reinterpret_cast<char*>(simple), sizeof simple)),
         cles.publique, Authenticite::Invalide},
        {"character outside base64", "*" + bonne.mid(1), cles.publique, Authenticite::Illisible},
        {"padding missing", bonne.left(bonne.size() - 2), cles.publique, Authenticite::Illisible},
        {"trailing text", bonne + " x", cles.publique, Authenticite::Illisible},
        {"63 bytes", EncoderBase64(unOctetDeMoins), cles.publique, Authenticite::Illisible},
        {"two signatures", bonne + bonne, cles.publique, Authenticite::Illisible},
        {"url-safe alphabet", "-_" + bonne.mid(2), cles.publique, Authenticite::Illisible},
        {"key not base64", bonne, "pas une clé", Authenticite::CleIllisible},
        {"key of 31 bytes", bonne, EncoderBase64(QByteArray(31, 'k')), Authenticite::CleIllisible},
        {"key is the secret key", bonne, EncoderBase64(cles.secrete), Authenticite::CleIllisible},
        {"key empty, signature missing", "", "", Authenticite::CleIllisible},
    };
    for (const auto& k : cas)
        EXPECT_EQ(VerifierSignature(archive, k.signature, k.cle), k.attendu) << k.cas;
}

TEST_F(Signature, AnyChangedByteOfTheArchiveIsRefused) {
    const QByteArray bonne = signer(contenu, cles.secrete);
    for (qsizetype position : {qsizetype(0), contenu.size() / 2, contenu.size() - 1}) {
        QByteArray change = contenu;
        change[position] = char(change[position] ^ 0x01);
        ASSERT_TRUE(writeBytesFile(archive, change));
        EXPECT_EQ(VerifierSignature(archive, bonne, cles.publique), Authenticite::Invalide)
            << "byte " << position;
    }
    ASSERT_TRUE(writeBytesFile(archive, contenu + 'x'));
    EXPECT_EQ(VerifierSignature(archive, bonne, cles.publique), Authenticite::Invalide)
        << "appended";
    ASSERT_TRUE(writeBytesFile(archive, contenu.chopped(1)));
    EXPECT_EQ(VerifierSignature(archive, bonne, cles.publique), Authenticite::Invalide) << "cut";
}

TEST_F(Signature, AnArchiveThatCannotBeReadIsNotAuthentic) {
    const QByteArray bonne = signer(contenu, cles.secrete);
    EXPECT_EQ(
        VerifierSignature(dossier.filePath(QStringLiteral("absent.zip")), bonne, cles.publique),
        Authenticite::Invalide);
    EXPECT_EQ(VerifierSignature(dossier.path(), bonne, cles.publique), Authenticite::Invalide);
}

// Many read chunks and a partial last one: every byte, up to the very last, is covered.
TEST_F(Signature, ALargeArchiveIsCheckedWhole) {
    QByteArray grand = octetsAleatoires(48 * 1024 * 1024 + 17);
    ASSERT_TRUE(writeBytesFile(archive, grand));
    const QByteArray bonne = signer(grand, cles.secrete);
    EXPECT_EQ(VerifierSignature(archive, bonne, cles.publique), Authenticite::Valide);
    grand[grand.size() - 1] = char(grand[grand.size() - 1] ^ 0x80);
    ASSERT_TRUE(writeBytesFile(archive, grand));
    EXPECT_EQ(VerifierSignature(archive, bonne, cles.publique), Authenticite::Invalide);
}

// The maker's tool, run as the maker runs it.
class Signataire : public ::testing::Test {
protected:
    QTemporaryDir dossier;

    struct Resultat {
        int code;
        QString sortie;
    };
    Resultat lancer(const QStringList& arguments) {
        QProcess p;
        p.setWorkingDirectory(dossier.path());
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral(MAJKRV_SIGNER), arguments);
        EXPECT_TRUE(p.waitForFinished(-1)) << "majkrv-signer did not run";
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                QString::fromLocal8Bit(p.readAll())};
    }
    QString chemin(const QString& nom) const { return dossier.filePath(nom); }
};

TEST_F(Signataire, KeygenSignVerifyRoundTrip) {
    ASSERT_EQ(lancer({QStringLiteral("keygen"), QStringLiteral("cles")}).code, 0);
    const QString pub = chemin(QStringLiteral("cles/majkrv.pub"));
    const QString key = chemin(QStringLiteral("cles/majkrv.key"));
    const QByteArray clePublique = readFileBytes(pub);
    ASSERT_TRUE(DecoderBase64(clePublique, crypto_sign_PUBLICKEYBYTES).has_value());

    const QString archive = chemin(QStringLiteral("majkrv.zip"));
    const QByteArray contenu = octetsAleatoires(200'000);
    ASSERT_TRUE(writeBytesFile(archive, contenu));
    ASSERT_EQ(lancer({QStringLiteral("sign"), archive, key}).code, 0);
    const QByteArray sig = readFileBytes(archive + QStringLiteral(".sig"));
    // What the updater fetches and checks is exactly what the tool wrote.
    EXPECT_EQ(VerifierSignature(archive, sig, clePublique), Authenticite::Valide);
    EXPECT_EQ(lancer({QStringLiteral("verify"), archive, pub}).code, 0);

    QByteArray change = contenu;
    change[1000] = char(change[1000] ^ 0x04);
    ASSERT_TRUE(writeBytesFile(archive, change));
    const Resultat refuse = lancer({QStringLiteral("verify"), archive, pub});
    EXPECT_NE(refuse.code, 0);
    EXPECT_TRUE(refuse.sortie.contains(QStringLiteral("signature invalide")))
        << refuse.sortie.toStdString();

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
    ASSERT_EQ(::stat(QFile::encodeName(key).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(Signataire, SignUsesTheKeyOfTheCurrentFolderByDefault) {
    ASSERT_EQ(lancer({QStringLiteral("keygen")}).code, 0);
    const QString archive = chemin(QStringLiteral("maj.zip"));
    ASSERT_TRUE(writeBytesFile(archive, "PK\x03\x04"));
    ASSERT_EQ(lancer({QStringLiteral("sign"), QStringLiteral("maj.zip")}).code, 0);
    EXPECT_EQ(VerifierSignature(archive, readFileBytes(archive + QStringLiteral(".sig")),
                                readFileBytes(chemin(QStringLiteral("majkrv.pub")))),
              Authenticite::Valide);
}

TEST_F(Signataire, AnExistingKeyPairIsNeverReplaced) {
    ASSERT_EQ(lancer({QStringLiteral("keygen")}).code, 0);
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
    ASSERT_TRUE(writeBytesFile(chemin(QStringLiteral("faux.key")), "pas une clé\n"));
    const struct {
        QStringList arguments;
        QString message;
    } cas[] = {
        {{}, QStringLiteral("Utilisation")},
        {{QStringLiteral("signer"), archive}, QStringLiteral("Utilisation")},
        {{QStringLiteral("verify"), archive}, QStringLiteral("Utilisation")},
        {{QStringLiteral("sign"), archive, chemin(QStringLiteral("absente.key"))},
         QStringLiteral("illisible")},
        {{QStringLiteral("sign"), archive, chemin(QStringLiteral("faux.key"))},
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
    EXPECT_FALSE(QFile::exists(archive + QStringLiteral(".sig")));
}

} // namespace
