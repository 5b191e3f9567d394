#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// The command line of majkrv-signer: each command's arguments and options, its usage, and the
// reading of what was given.
namespace signataire {

struct Option {
    QString nom;    // without its "--"
    QString valeur; // what it takes, as the usage names it
    QString aide;
    bool repetable = false;
};

struct Commande {
    QString nom;
    QStringList obligatoires; // the arguments, by the names the usage gives them
    QStringList facultatifs;  // those that may follow them
    QString resume;           // one line, for the list of commands
    QString description;
    std::vector<Option> options;
    QStringList exemples;
};

struct Arguments {
    QStringList positions;
    QMap<QString, QStringList> options;
    bool aide = false; // --help or -h: nothing else is read

    std::optional<QString> option(const QString& nom) const;
};

// The usage of one command: its arguments, its options, an example.
QString usage(const Commande& commande);
// The list of the commands.
QString usageGeneral(const std::vector<Commande>& commandes);

// Positional arguments and options ("--nom valeur" or "--nom=valeur"; "--" ends the options);
// nullopt after saying on the error stream what is wrong (an unknown option, one without its
// value or given twice, arguments missing or too many) and how to get the usage.
std::optional<Arguments> lireArguments(const Commande& commande, const QStringList& args);

} // namespace signataire
