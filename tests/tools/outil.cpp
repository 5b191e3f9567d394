/*
 * Runs majkrv-signer and small shell scripts as child processes and hands back their exit code and
 * output, and prepares for each test a temporary folder with a settings file, a key pair and trees
 * to publish. SetUp() must have run before publier() or publierCle(), which pass the settings file
 * it writes; the trees are filled by the test itself, and both methods publish into the same
 * output folder.
 */
#include "outil.h"

#include "fixtures.h"
#include "test_env.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTimeZone>

namespace outil {

Resultat lancer(const QStringList& arguments, const QString& dossier) {
    QProcess p;
    p.setWorkingDirectory(dossier);
    p.start(QStringLiteral(MAJKRV_SIGNER), arguments);
    // A time limit of -1 waits as long as the run takes; EXPECT rather than ASSERT, since a fatal
    // assertion cannot be used in a function that returns a value.
    EXPECT_TRUE(p.waitForFinished(-1)) << "majkrv-signer did not run";
    Resultat r;
    // A crash gives -1, which no test can take for the program's own 0 or 1.
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.sortie = QString::fromUtf8(p.readAllStandardOutput());
    r.erreurs = QString::fromUtf8(p.readAllStandardError());
    return r;
}

void Atelier::SetUp() {
    ASSERT_TRUE(dossier.isValid());
    ASSERT_TRUE(writeCp1252File(reglages, QStringLiteral("[MotsDePasse]\nNormal=Pub€lié\n"
                                                         "DTE=Dé€te\n")));
    const Resultat cles =
        lancer({QStringLiteral("keygen"), chemin(QStringLiteral("cles"))}, dossier.path());
    ASSERT_EQ(cles.code, 0) << cles.erreurs.toStdString();
    clePublique = readFileBytes(chemin(QStringLiteral("cles/majkrv.pub"))).trimmed();
}

void Atelier::fichier(const QString& nom, const QByteArray& contenu) {
    fixtures::writeFile(arbre + QLatin1Char('/') + nom, contenu,
                        QDateTime(QDate(2024, 5, 30), QTime(14, 15, 16), Qt::UTC));
}

void Atelier::arbreHabituel() {
    fichier(QStringLiteral("Program Files/ORBA/orba.exe"), fixtures::randomBytes(200'000));
    fichier(QStringLiteral("Program Files/ORBA/Aide/résumé été.txt"),
            QByteArray("Korvane\r\n").repeated(3000));
    fichier(QStringLiteral("Program Files/ORBA/vide.ini"), {});
    QByteArray journal;
    // The text stops at the first whole line past 700,000 bytes; with the random part and the
    // text's first 100,000 bytes again, the file comes to about 1.4 MB.
    for (int i = 0; journal.size() < 700'000; ++i)
        journal += "ligne " + QByteArray::number(i) + " : session validée\r\n";
    fichier(QStringLiteral("Program Files/ORBA/Données/journal.dat"),
            journal + fixtures::randomBytes(600'000) + journal.left(100'000));
    QDir().mkpath(arbre + QStringLiteral("/Program Files/ORBA/Modèles"));
}

void Atelier::arbreCleHabituel() {
    const QDateTime date(QDate(2024, 5, 30), QTime(14, 15, 16), Qt::UTC);
    fixtures::writeFile(arbreCle + QStringLiteral("/ORBA/orba.exe"), fixtures::randomBytes(150'000),
                        date);
    fixtures::writeFile(arbreCle + QStringLiteral("/ORBA/VersionClé.txt"),
                        "[Version]\r\nCl\xe9USB=2 du 01/06/2024\r\n", date);
    fixtures::writeFile(arbreCle + QStringLiteral("/ORBA/Aide/aide.txt"),
                        QByteArray("Aide de Korvane\r\n").repeated(500), date);
}

Resultat Atelier::publier(const QString& version, const QStringList& plus) {
    return lancer(QStringList{QStringLiteral("publish"), arbre, version, sortie,
                              QStringLiteral("--ini"), reglages} +
                      plus,
                  dossier.path());
}

Resultat Atelier::publierCle(const QString& version, const QStringList& plus) {
    return lancer(QStringList{QStringLiteral("publish"), arbreCle, version, sortie,
                              QStringLiteral("--ini"), reglages, QStringLiteral("--mode"),
                              QStringLiteral("DTE")} +
                      plus,
                  dossier.path());
}

Lance avecMotDePasse(const QString& script, const QByteArray& motDePasse, const QString& dossier,
                     const QStringList& arguments) {
    QString echappe;
    // Three octal digits for a byte, so 0x80 becomes \200 and 0xe9 becomes \351, which printf
    // turns back in the shell; without uchar a negative char would widen to a huge number.
    for (const char c : motDePasse)
        echappe += QStringLiteral("\\%1").arg(uint(uchar(c)), 3, 8, QLatin1Char('0'));
    QProcess p;
    p.setWorkingDirectory(dossier);
    p.setProcessChannelMode(QProcess::MergedChannels);
    // The shift drops the escaped password, so the script sees its own arguments from $1 on; the
    // second sh is $0.
    p.start(QStringLiteral("sh"),
            QStringList{QStringLiteral("-c"),
                        QStringLiteral("pw=$(printf \"$1\") && shift && ") + script,
                        QStringLiteral("sh"), echappe} +
                arguments);
    EXPECT_TRUE(p.waitForFinished(-1));
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAll()};
}

} // namespace outil
