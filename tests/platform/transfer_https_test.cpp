// HTTPS as the update archive and its signature travel: the certificate must name the host that
// was asked for, whatever certificates are trusted, and the archive form never falls back to
// plain http either.
#include "http_server.h"
#include "runtime_error.h"
#include "test_env.h"
#include "transfer.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace err = platform::err;

namespace {

TEST(TransferHttps, ATrustedCertificateForAnotherHostIsRefused) {
    testpeer::HttpServer https(testpeer::HttpServer::Scheme::Https); // certificate for 127.0.0.1
    https.serve("/version.htm", "12 du 03/04/2024");
    platform::Transfer transfer;
    transfer.setTrustedCertificates(https.certificateFile());
    const QString autreNom = QStringLiteral("https://localhost:%1/version.htm").arg(https.port());
    EXPECT_EQ(runtimeErrorOf([&] { transfer.openUrl(autreNom); }), err::TransferCertificate);
    EXPECT_EQ(https.requests(), QStringList());
    // The same server under the name its certificate carries is fine: only the name was wrong.
    EXPECT_EQ(transfer.openUrl(https.url("/version.htm")), QStringLiteral("12 du 03/04/2024"));
}

TEST(TransferHttps, TheArchiveIsNeverFetchedOverPlainHttpOrFromAnUntrustedServer) {
    testpeer::HttpServer http;
    testpeer::HttpServer https(testpeer::HttpServer::Scheme::Https);
    http.serve("/majkrv.zip", "PK-plain");
    https.serve("/majkrv.zip", "PK-secure");
    https.redirect("/vers-http.zip", http.url("/majkrv.zip"));
    QTemporaryDir dossier;
    const QString fichier = dossier.filePath(QStringLiteral("majkrv.zip"));

    platform::Transfer nonConfiant; // the system's authorities only
    EXPECT_EQ(runtimeErrorOf([&] { nonConfiant.openUrl(https.url("/majkrv.zip"), fichier); }),
              err::TransferCertificate);

    platform::Transfer transfer;
    transfer.setTrustedCertificates(https.certificateFile());
    EXPECT_NE(runtimeErrorOf([&] { transfer.openUrl(https.url("/vers-http.zip"), fichier); }), 0);
    EXPECT_EQ(http.requests(), QStringList());
    EXPECT_TRUE(QDir(dossier.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());

    transfer.openUrl(https.url("/majkrv.zip"), fichier);
    EXPECT_TRUE(QFile::exists(fichier));
}

} // namespace
