#pragma once

#include <QString>
#include <QStringList>

class VueMaj;

// The journal lines that the installation writes of its own, each message as the lines it is
// written in, so that every line fits the journal's width with the window's font (a widget test
// measures the widest value of each).

inline const QStringList kLignesNonSignee{QStringLiteral("Mise à jour non signée :"),
                                          QStringLiteral("son origine n'est pas vérifiée")};
inline const QStringList kLignesPartielleAbandonnee{
    QStringLiteral("Mise à jour partielle abandonnée :"), QStringLiteral("téléchargement complet")};
inline const QStringList kLignesSauvegardeConservee{
    QStringLiteral("Korvane est déjà dans cette version :"),
    QStringLiteral("la sauvegarde est conservée.")};
inline const QStringList kLignesRelanceAdministrateur{
    QStringLiteral("Relance de MajKRV"), QStringLiteral("en tant qu'administrateur...")};

// "Connexion interrompue :", "reprise du téléchargement (essai 2 sur 3)".
QStringList LignesReprise(int essai, int essais);
// "Droits insuffisants pour modifier", then the folder.
QStringList LignesDroitsInsuffisants(const QString& dossier);

// Each line at the end of the journal, in order.
void AjouterLignes(VueMaj& vue, const QStringList& lignes);
