#include "progression.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kMo = 1024.0 * 1024.0;
constexpr double kKo = 1024.0;
constexpr double kGo = 1024.0 * kMo;
const QChar kEspaceInsecable(0x00A0);

// One decimal with a comma: "12,3".
QString uneDecimale(double valeur) {
    return QString::number(valeur, 'f', 1).replace(u'.', u',');
}

// The unit of an amount: Ko under a thousand Ko, Mo under a thousand Mo, else Go, so that no
// number has more than three digits before its comma.
struct Unite {
    double diviseur;
    const char* nom;
    bool decimale;
};

Unite unite(double octets) {
    if (octets < 1000.0 * kKo)
        return {kKo, "Ko", false};
    if (octets < 1000.0 * kMo)
        return {kMo, "Mo", true};
    return {kGo, "Go", true};
}

// An amount in a given unit: whole Ko rounded up (something has come), else one decimal.
QString nombreEn(double octets, const Unite& u) {
    if (!u.decimale)
        return QString::number(qint64(std::ceil(octets / u.diviseur)));
    return uneDecimale(octets / u.diviseur);
}

QString taille(qint64 octets) {
    const Unite u = unite(double(octets));
    return nombreEn(double(octets), u) + u' ' + QLatin1String(u.nom);
}

QString vitesse(double octetsParSeconde) {
    const Unite u = unite(octetsParSeconde);
    const QString n = u.decimale ? uneDecimale(octetsParSeconde / u.diviseur)
                                 : QString::number(qint64(std::round(octetsParSeconde / kKo)));
    return n + u' ' + QLatin1String(u.nom) + QStringLiteral("/s");
}

// Minutes under an hour, hours and minutes under ten hours, then whole hours: the line never
// grows past what the journal can show, and nobody needs the minute of a ten-hour wait.
QString duree(qint64 secondes) {
    if (secondes < 60)
        return QString::number(secondes) + QStringLiteral(" s");
    const qint64 minutes = (secondes + 59) / 60;
    if (minutes < 60)
        return QString::number(minutes) + QStringLiteral(" min");
    if (minutes < 600)
        return QStringLiteral("%1 h %2 min")
            .arg(minutes / 60)
            .arg(minutes % 60, 2, 10, QChar(u'0'));
    return QString::number((minutes + 59) / 60) + QStringLiteral(" h");
}

// Thousands grouped with a no-break space, as French writes them ("20 000").
QString nombre(qint64 n) {
    QString texte = QString::number(n);
    for (qsizetype i = texte.size() - 3; i > 0; i -= 3)
        texte.insert(i, kEspaceInsecable);
    return texte;
}

} // namespace

QString TexteTelechargement(qint64 recus, qint64 total, double octetsParSeconde) {
    const QString tiret = QStringLiteral(" – ");
    QString texte;
    if (total > 0) {
        // Both amounts in the unit of the whole: "2,4 / 400,4 Mo".
        const Unite u = unite(double(total));
        texte = nombreEn(double(recus), u) + QStringLiteral(" / ") + taille(total);
    } else {
        texte = taille(recus);
    }
    if (octetsParSeconde > 0) {
        texte += tiret + vitesse(octetsParSeconde);
        if (total > 0 && recus < total)
            texte += tiret + duree(qint64(std::ceil(double(total - recus) / octetsParSeconde)));
    }
    return texte;
}

QString TexteDecompression(qint64 faits, qint64 total) {
    // French counts 0 and 1 in the singular.
    return QStringLiteral("Décompression : ") + nombre(faits) +
           (faits < 2 ? QStringLiteral(" fichier sur ") : QStringLiteral(" fichiers sur ")) +
           nombre(total);
}

QStringList LignesMajPartielle(qint64 fichiers, qint64 total, qint64 octets, qint64 octetsArchive) {
    return {QStringLiteral("Mise à jour partielle : ") + nombre(fichiers) +
                (fichiers < 2 ? QStringLiteral(" fichier") : QStringLiteral(" fichiers")),
            QStringLiteral("sur ") + nombre(total) + QStringLiteral(", soit ") + taille(octets) +
                QStringLiteral(" sur ") + taille(octetsArchive)};
}

void Debit::noter(qint64 ms, qint64 octets) {
    m_ms[m_suivant] = ms;
    m_octets[m_suivant] = octets;
    m_suivant = (m_suivant + 1) % kEchantillons;
    m_nombre = std::min(m_nombre + 1, kEchantillons);
}

double Debit::octetsParSeconde() const {
    if (m_nombre < 2)
        return 0;
    const int dernier = (m_suivant + kEchantillons - 1) % kEchantillons;
    // The oldest sample still within the window of the newest one.
    int premier = dernier;
    for (int k = 1; k < m_nombre; ++k) {
        const int i = (dernier + kEchantillons - k) % kEchantillons;
        if (m_ms[dernier] - m_ms[i] > kFenetreMs)
            break;
        premier = i;
    }
    const qint64 ms = m_ms[dernier] - m_ms[premier];
    if (premier == dernier || ms <= 0)
        return 0;
    return double(m_octets[dernier] - m_octets[premier]) * 1000.0 / double(ms);
}

void Debit::commencer(qint64 ms) {
    m_debutMs = ms;
    m_commence = true;
}

double Debit::moyenne() const {
    if (!m_commence || m_nombre == 0)
        return 0;
    const int dernier = (m_suivant + kEchantillons - 1) % kEchantillons;
    const qint64 ms = m_ms[dernier] - m_debutMs;
    return ms > 0 ? double(m_octets[dernier]) * 1000.0 / double(ms) : 0;
}
