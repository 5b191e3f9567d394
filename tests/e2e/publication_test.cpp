// An update published by majkrv-signer publish, installed by the real MajKRV: the maker's tool
// and the updater agree on the archive, its password, its signature and its version page.
#include "scene.h"

#include <QFile>
#include <QFileInfo>

using namespace e2e;

namespace {

// The signer runs as a separate program, so these tests go through its command line as a maker
// would.
QString signer() {
    return hostTool(QStringLiteral("tools/majkrv-signer/majkrv-signer"));
}

// Both tests keep one order: publishStage first, as it fills the web folder and adds the public
// key to MajKRV.ini before MajKRV starts; then startServer; then the launch settings, whose
// addresses come from server.url().
class Publication : public Scene {
protected:
    // The maker's key pair, its public half in the program's MajKRV.ini, and the staged tree
    // published with the passwords of that same file.
    void publishStage(const QString& prefix, const QList<QByteArray>& options = {}) {
        // keygen leaves majkrv.key and majkrv.pub in this folder, which lies beside www and not in
        // it, so the server does not hand out the private half.
        const QString keys = root + QStringLiteral("/cles");
        QByteArray output;
        ASSERT_EQ(
            runRaw({QFile::encodeName(signer()), "keygen", QFile::encodeName(keys)}, root, &output),
            0)
            << output.constData();
        QFile settings(programDir + QStringLiteral("/MajKRV.ini"));
        // Appending keeps the passwords already in the file, which publish needs through --ini.
        // The first \r\n ends a last line that may lack its line end, so that the section header
        // stands on a line of its own.
        ASSERT_TRUE(settings.open(QIODevice::Append));
        settings.write("\r\n[Authenticite]\r\nClePublique=" +
                       readFile(keys + QStringLiteral("/majkrv.pub")).trimmed() + "\r\n");
        // Closing flushes the buffered text; the signer is another process and would otherwise
        // read the file without it.
        settings.close();
        std::vector<QByteArray> argv{
            QFile::encodeName(signer()),
            "publish",
            QFile::encodeName(stageUpdate(prefix)),
            kPublished.toUtf8(),
            QFile::encodeName(wwwDir + QStringLiteral("/krv/maj/fichiers")),
            "--key",
            QFile::encodeName(keys + QStringLiteral("/majkrv.key")),
            "--ini",
            QFile::encodeName(programDir + QStringLiteral("/MajKRV.ini"))};
        argv.insert(argv.end(), options.begin(), options.end());
        ASSERT_EQ(runRaw(argv, root, &output), 0) << output.constData();
    }
    QString published(const QString& path) const {
        return server.url(QStringLiteral("/krv/maj/fichiers/") + path);
    }
};

TEST_F(Publication, NormalModeInstallsWhatPublishMade) {
    // A failed ASSERT in publishStage only leaves that function; this wrapper makes the test stop
    // as well.
    ASSERT_NO_FATAL_FAILURE(publishStage(QStringLiteral("Program Files/ORBA")));
    startServer();
    // Only the version page changes here: the default archive address already names
    // fichiers/majkrv.zip, where publish puts the archive of the normal mode.
    writeLaunchSettings(
        {{QStringLiteral("PageHTMLVersion"), published(QStringLiteral("version.txt"))}});
    writeUnattendedOptions();

    startMajKRV();
    ASSERT_TRUE(answer(QStringLiteral("Mise à jour terminée"), QStringLiteral("Return"), 60s));
    ASSERT_TRUE(endedCleanly(20s));

    EXPECT_EQ(noticeTitles(), QStringList{QStringLiteral("Mise à jour terminée")});
    EXPECT_TRUE(journal().contains(QStringLiteral("Mise à jour authentique")))
        << qPrintable(journal().join(u'|'));
    EXPECT_EQ(readFile(korvaneDir + QStringLiteral("/orba.exe")), newKorvane());
    EXPECT_EQ(readFile(korvaneDir + QStringLiteral("/version.txt")), kPublished.toLatin1());
    // The date given to the staged file must come through the archive and the extraction
    // unchanged.
    EXPECT_EQ(QFileInfo(korvaneDir + QStringLiteral("/orba.exe")).lastModified(), kPublishedDate);
    EXPECT_EQ(readFile(korvaneDir + QStringLiteral("/orba.bak")), oldKorvane());
    EXPECT_EQ(
        server.requests().filter(QStringLiteral("GET /krv/maj/fichiers/majkrv.zip.sig 200")).size(),
        1);
    EXPECT_TRUE(korvaneStartsOnce(kPublished));
}

TEST_F(Publication, AUsbKeysModeInstallsItsOwnArchive) {
    withUsbKey();
    // Only DTE is installed below; Formateur is there to show that each mode asked for gets its
    // own folder.
    ASSERT_NO_FATAL_FAILURE(
        publishStage(QStringLiteral("ORBA"), {"--mode", "DTE", "--mode", "Formateur"}));
    startServer();
    writeLaunchSettings(
        {{QStringLiteral("CléUSB"), QStringLiteral("Oui")},
         {QStringLiteral("ModeUtil"), QStringLiteral("DTE")},
         {QStringLiteral("CheminCléUSB"), QStringLiteral("E:\\")},
         {QStringLiteral("PageHTMLVersion"), published(QStringLiteral("DTE/version.txt"))},
         {QStringLiteral("FichierDeMiseAJour"), published(QStringLiteral("DTE/majkrv.zip"))}});
    writeUnattendedOptions();
    // Taken after the whole setup and just before the start, so that a difference can only come
    // from the run.
    const Tree installed = treeOf(driveC);

    startMajKRV();
    ASSERT_TRUE(answer(QStringLiteral("Mise à jour terminée"), QStringLiteral("Return"), 60s));
    ASSERT_TRUE(endedCleanly(20s));

    EXPECT_EQ(noticeTitles(), QStringList{QStringLiteral("Mise à jour terminée")});
    const QString keyFolder = keyRoot + QStringLiteral("/ORBA");
    EXPECT_EQ(readFile(keyFolder + QStringLiteral("/orba.exe")), newKorvane());
    // Read as Latin-1, the é of CléUSB has to be the single byte 0xE9 for this to match.
    EXPECT_TRUE(QString::fromLatin1(readFile(keyFolder + QStringLiteral("/VersionClé.txt")))
                    .contains(QStringLiteral("CléUSB=") + kPublished));
    EXPECT_EQ(treeOf(driveC), installed) << "the installed Korvane was touched";
    EXPECT_FALSE(QFile::exists(wwwDir + QStringLiteral("/krv/maj/fichiers/majkrv.zip")))
        << "a normal archive was published though not asked for";
    EXPECT_TRUE(QFile::exists(wwwDir + QStringLiteral("/krv/maj/fichiers/Formateur/majkrv.zip")));
}

} // namespace
