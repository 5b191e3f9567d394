/*
 * Reads a command line against a description of the command, and writes the usage texts from that
 * same description, so that what is accepted and what is shown agree. lireArguments walks the
 * arguments once, sorts them into positions and options, then compares the number of positions
 * with what the command takes; a refusal is reported with the command's synopsis. The usage texts
 * are laid out by colonnes, which wraps through envelopper. Values stay plain text: what they mean
 * is left to the caller.
 */
#include "arguments.h"

#include "commun.h"

namespace signataire {

// The first value given, or nullopt when the option is absent; the further values of a repeatable
// option are read from `options` itself. first() needs a list that is not empty: lireArguments
// creates a key only by appending a value to it.
std::optional<QString> Arguments::option(const QString& nom) const {
    if (!options.contains(nom))
        return std::nullopt;
    return options[nom].first();
}

namespace {

QString synopsis(const Commande& c) {
    QString texte = QStringLiteral("majkrv-signer ") + c.nom;
    for (const QString& a : c.obligatoires)
        texte += QLatin1Char(' ') + a;
    for (const QString& a : c.facultatifs)
        texte += QStringLiteral(" [") + a + QLatin1Char(']');
    if (!c.options.empty())
        texte += QStringLiteral(" [OPTIONS]");
    return texte;
}

constexpr qsizetype kLargeur = 79;

// The text in lines of at most kLargeur characters (a longer word stands alone), each after
// `retrait` but the first, which follows what is already on its line (`debut` characters).
QString envelopper(const QString& texte, qsizetype retrait, qsizetype debut = 0) {
    QString sortie;
    qsizetype colonne = debut;
    for (const QString& mot : texte.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // A word counts with the space before it: 10 characters at column 68 end at 79 and stay,
        // while at column 69 they would reach 80 and go to the next line. Without the first test,
        // a word too long for any line would add a break even at the start of one.
        if (colonne > retrait && colonne + 1 + mot.size() > kLargeur) {
            sortie += QLatin1Char('\n') + QString(retrait, QLatin1Char(' '));
            colonne = retrait;
        } else if (colonne > std::max(retrait, debut) ||
                   (colonne > 0 && colonne == debut && !sortie.isEmpty())) {
            sortie += QLatin1Char(' ');
            ++colonne;
        }
        sortie += mot;
        colonne += mot.size();
    }
    return sortie;
}

// Columns of "name  text" lines, the texts aligned, wrapped below themselves.
QString colonnes(const QList<QPair<QString, QString>>& lignes) {
    qsizetype largeur = 0;
    for (const auto& [nom, texte] : lignes)
        largeur = std::max(largeur, nom.size());
    QString sortie;
    // The text starts after two spaces, the padded name and a gap of two: a longest name of 8
    // gives column 12, passed both as the indent and as the starting column.
    for (const auto& [nom, texte] : lignes)
        sortie += QStringLiteral("  ") + nom.leftJustified(largeur + 2) +
                  envelopper(texte, largeur + 4, largeur + 4) + QLatin1Char('\n');
    return sortie;
}

} // namespace

QString usage(const Commande& c) {
    QString texte = QStringLiteral("Utilisation : ") + synopsis(c) + QStringLiteral("\n\n") +
                    envelopper(c.description, 0) + QLatin1Char('\n');
    if (!c.options.empty()) {
        QList<QPair<QString, QString>> lignes;
        for (const Option& o : c.options)
            lignes.append({QStringLiteral("--") + o.nom + QLatin1Char(' ') + o.valeur,
                           o.aide + (o.repetable ? QStringLiteral(" (répétable)") : QString())});
        texte += QStringLiteral("\nOptions :\n") + colonnes(lignes);
    }
    if (!c.exemples.isEmpty()) {
        texte += c.exemples.size() == 1 ? QStringLiteral("\nExemple :\n")
                                        : QStringLiteral("\nExemples :\n");
        for (const QString& e : c.exemples)
            texte += QStringLiteral("  ") + e + QLatin1Char('\n');
    }
    return texte;
}

QString usageGeneral(const std::vector<Commande>& commandes) {
    QList<QPair<QString, QString>> lignes;
    for (const Commande& c : commandes)
        lignes.append({c.nom, c.resume});
    return QStringLiteral("Utilisation : majkrv-signer COMMANDE [ARGUMENTS] [OPTIONS]\n\n") +
           envelopper(QStringLiteral("L'outil de l'éditeur de Korvane : il publie les mises à "
                                     "jour que MajKRV installe et dit ce qu'une copie installée "
                                     "en ferait."),
                      0) +
           QStringLiteral("\n\nCommandes :\n") + colonnes(lignes) +
           QStringLiteral("\nmajkrv-signer COMMANDE --help donne l'aide d'une commande, ses "
                          "options et un exemple.\n");
}

std::optional<Arguments> lireArguments(const Commande& c, const QStringList& args) {
    const auto refus = [&](const QString& pourquoi) -> std::optional<Arguments> {
        erreur(pourquoi + QStringLiteral("\n") +
               QStringLiteral("Utilisation : %1 (majkrv-signer %2 --help pour l'aide)")
                   .arg(synopsis(c), c.nom));
        return std::nullopt;
    };
    Arguments lus;
    bool finDesOptions = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // A lone "-" is an argument, not an option; after "--", so is whatever begins with a dash.
        if (finDesOptions || !a.startsWith(QLatin1String("-")) || a == QLatin1String("-")) {
            lus.positions << a;
            continue;
        }
        if (a == QLatin1String("--")) {
            finDesOptions = true;
            continue;
        }
        // Returns before the counts below, so that help is given without the mandatory arguments;
        // a mistake earlier on the line is still refused first.
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            lus.aide = true;
            return lus;
        }
        if (!a.startsWith(QLatin1String("--")))
            return refus(QStringLiteral("option inconnue : ") + a);
        QString nom = a.mid(2);
        std::optional<QString> valeur;
        // Only the first "=" separates: "--ini=a=b" gives "ini" the value "a=b", and "--ini="
        // gives it an empty value, which is not a missing one.
        if (const qsizetype egal = nom.indexOf(QLatin1Char('=')); egal >= 0) {
            valeur = nom.mid(egal + 1);
            nom.truncate(egal);
        }
        const auto option = std::find_if(c.options.begin(), c.options.end(),
                                         [&](const Option& o) { return o.nom == nom; });
        if (option == c.options.end())
            return refus(QStringLiteral("option inconnue : --") + nom);
        if (!valeur) {
            // What follows with two dashes is taken for an option, so such a value must be written
            // "--nom=--x"; one dash is accepted.
            if (i + 1 == args.size() || args[i + 1].startsWith(QLatin1String("--")))
                return refus(QStringLiteral("l'option --%1 demande une valeur (%2)")
                                 .arg(nom, option->valeur));
            valeur = args[++i];
        }
        if (lus.options.contains(nom) && !option->repetable)
            return refus(QStringLiteral("l'option --%1 est donnée deux fois").arg(nom));
        lus.options[nom] << *valeur;
    }
    const qsizetype n = lus.positions.size();
    // With two mandatory names and one argument given, mid(1) leaves the second name, the one to
    // report.
    if (n < c.obligatoires.size())
        return refus((c.obligatoires.size() - n == 1 ? QStringLiteral("argument manquant : ")
                                                     : QStringLiteral("arguments manquants : ")) +
                     c.obligatoires.mid(n).join(QLatin1Char(' ')));
    if (n > c.obligatoires.size() + c.facultatifs.size())
        return refus(QStringLiteral("argument en trop : ") +
                     lus.positions[c.obligatoires.size() + c.facultatifs.size()]);
    return lus;
}

} // namespace signataire
