#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// majkrv-signer run as the maker runs it, in a folder of the test's own, with a tree to publish
// and a MajKRV.ini whose passwords hold a byte above 127 in Windows-1252.
namespace outil {

struct Resultat {
    int code = -1;
    QString sortie;  // stdout
    QString erreurs; // stderr
};
Resultat lancer(const QStringList& arguments, const QString& dossier);

// The passwords of the test's MajKRV.ini, as the archives' bytes.
inline const QByteArray kMotNormal = "Pub\x80li\xe9";
inline const QByteArray kMotDte = "D\xe9\x80te";

class Atelier : public ::testing::Test {
public:
    QTemporaryDir dossier;
    QString arbre = chemin(QStringLiteral("arbre"));
    QString arbreCle = chemin(QStringLiteral("arbre-cle")); // a USB key's, from its root
    QString sortie = chemin(QStringLiteral("www"));
    QString reglages = chemin(QStringLiteral("MajKRV.ini"));
    QString cleSecrete = chemin(QStringLiteral("cles/majkrv.key"));
    QByteArray clePublique;

    void SetUp() override;
    QString chemin(const QString& nom) const { return dossier.filePath(nom); }
    // A file of the tree, its folders made, with a fixed old date.
    void fichier(const QString& nom, const QByteArray& contenu);
    // The usual tree: Korvane's program, an accented name, an empty file, a nested folder, and
    // a file of several pieces, half text and half random bytes.
    void arbreHabituel();
    // A USB key's tree: its files under ORBA, the key's version file among them.
    void arbreCleHabituel();
    Resultat publier(const QString& version, const QStringList& plus = {});
    // The key's tree, for the DTE mode (and the modes of `plus`).
    Resultat publierCle(const QString& version, const QStringList& plus = {});
};

// Runs `sh -c script` with the password's raw bytes as $pw (the arguments are passed as UTF-8
// otherwise), in the folder.
struct Lance {
    int code = -1;
    QByteArray sortie; // stdout and stderr
};
Lance avecMotDePasse(const QString& script, const QByteArray& motDePasse, const QString& dossier,
                     const QStringList& arguments = {});

} // namespace outil
