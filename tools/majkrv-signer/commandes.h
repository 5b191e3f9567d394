#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The commands of majkrv-signer, each in its own file; each returns the exit status.
namespace signataire {

int keygen(const QString& dossier);
int sign(const QString& archive, const QString& version, const QString& cheminCle);
int verify(const QString& archive, const QString& cheminCle, const std::optional<QString>& version);

struct Publication {
    QString arbre;
    QString version;
    QString sortie;
    std::optional<QString> cle;     // the secret key file: no .sig nor .index without it
    QStringList modes;              // empty: the normal mode alone
    std::optional<QString> korvane; // Korvane's executable in normal mode; the usual one if none
    QString reglages;               // MajKRV.ini whose passwords are used
};
int publish(const Publication& publication);

struct Controle {
    QString page;
    QString archive;
    std::optional<QString> installee; // the version installed; none when not given
    QString reglages;                 // MajKRV.ini of the installed copy
    std::optional<QString> mode;      // a USB key's user mode; the normal mode when not given
    std::optional<QString> korvane;   // Korvane's executable in normal mode; the usual one if none
};
int check(const Controle& controle);

} // namespace signataire
