#include "heure.h"

#include <QRegularExpression>

std::optional<QTime> ConvertirHeure(const QString& texte) {
    // Anchored on the whole text: "$" alone would also accept a final line feed.
    static const QRegularExpression forme(QRegularExpression::anchoredPattern(
        QStringLiteral(R"(([0-9]{1,2}):([0-9]{2})(?::([0-9]{2}))?)")));
    const auto m = forme.match(texte);
    if (!m.hasMatch())
        return std::nullopt;
    const int heures = m.captured(1).toInt();
    const int minutes = m.captured(2).toInt();
    const int secondes = m.capturedLength(3) ? m.captured(3).toInt() : 0;
    if (heures > 23 || minutes > 59 || secondes > 59)
        return std::nullopt;
    return QTime(heures, minutes, secondes);
}
