#include "progression.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kMo = 1024.0 * 1024.0;
constexpr double kKo = 1024.0;
const QChar kEspaceInsecable(0x00A0);

// One decimal with a comma: "12,3".
QString uneDecimale(double valeur) {
    return QString::number(valeur, 'f', 1).replace(u'.', u',');
}

QString taille(qint64 octets) {
    if (octets < qint64(kMo))
        return QString::number(qint64(std::ceil(double(octets) / kKo))) + QStringLiteral(" Ko");
    return uneDecimale(double(octets) / kMo) + QStringLiteral(" Mo");
}

QString vitesse(double octetsParSeconde) {
    if (octetsParSeconde < kMo)
        return QString::number(qint64(std::round(octetsParSeconde / kKo))) +
               QStringLiteral(" Ko/s");
    return uneDecimale(octetsParSeconde / kMo) + QStringLiteral(" Mo/s");
}

QString duree(qint64 secondes) {
    if (secondes < 60)
        return QString::number(secondes) + QStringLiteral(" s");
    if (secondes < 3600)
        return QStringLiteral("%1 min %2 s")
            .arg(secondes / 60)
            .arg(secondes % 60, 2, 10, QChar(u'0'));
    return QStringLiteral("%1 h %2 min")
        .arg(secondes / 3600)
        .arg(secondes % 3600 / 60, 2, 10, QChar(u'0'));
}

// Thousands grouped with a no-break space, as French writes them ("20 000").
QString nombre(qint64 n) {
    QString texte = QString::number(n);
    for (qsizetype i = texte.size() - 3; i > 0; i -= 3)
        texte.insert(i, kEspaceInsecable);
    return texte;
}

int proportion(int depuis, int jusqua, qint64 fait, qint64 total) {
    if (total <= 0)
        return depuis;
    const double part = std::clamp(double(fait) / double(total), 0.0, 1.0);
    return depuis + int(std::floor(part * (jusqua - depuis)));
}

} // namespace

int ValeurTelechargement(qint64 recus, qint64 total) {
    return proportion(59, 91, recus, total);
}

int ValeurDecompression(qint64 faits, qint64 total) {
    return proportion(91, 100, faits, total);
}

QString TexteTelechargement(qint64 recus, qint64 total, double octetsParSeconde) {
    const QString tiret = QStringLiteral(" – ");
    QString texte = taille(recus);
    if (total > 0)
        texte += QStringLiteral(" sur ") + taille(total);
    if (octetsParSeconde > 0) {
        texte += tiret + vitesse(octetsParSeconde);
        if (total > 0 && recus < total)
            texte += tiret + QStringLiteral("encore ") +
                     duree(qint64(std::ceil(double(total - recus) / octetsParSeconde)));
    }
    return texte;
}

QString TexteDecompression(qint64 faits, qint64 total) {
    return QStringLiteral("Décompression : ") + nombre(faits) + QStringLiteral(" fichiers sur ") +
           nombre(total);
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
