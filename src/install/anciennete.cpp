/*
 * Orders two version texts by their trailing date first, and by the digit groups before it only
 * when both dates are equal.
 */
#include "anciennete.h"

#include <QDate>
#include <QList>
#include <QRegularExpression>

namespace {

QDate dateDe(const QString& version) {
    return QDate::fromString(version.right(10), QStringLiteral("dd/MM/yyyy"));
}

// Empty when the version has no number, or one too large to compare.
QList<qulonglong> numeroDe(const QString& version) {
    QList<qulonglong> groupes;
    static const QRegularExpression chiffres(QStringLiteral("[0-9]+"));
    for (const auto& m : chiffres.globalMatch(version.left(version.size() - 10))) {
        bool ok = false;
        groupes.append(m.captured().toULongLong(&ok));
        if (!ok)
            return {};
    }
    return groupes;
}

} // namespace

bool VersionPlusAncienne(const QString& version, const QString& autre) {
    const QDate date = dateDe(version);
    const QDate dateAutre = dateDe(autre);
    if (!dateAutre.isValid())
        return false;
    // Past this test both dates are valid and equal, so each text has the ten characters that
    // numeroDe cuts off.
    if (!date.isValid() || date != dateAutre)
        return !date.isValid() || date < dateAutre;
    const QList<qulonglong> numero = numeroDe(version);
    const QList<qulonglong> numeroAutre = numeroDe(autre);
    // Lists compare group by group as numbers: {2, 9} is below {2, 10}, and {2} is below {2, 0}.
    return !numero.isEmpty() && !numeroAutre.isEmpty() && numero < numeroAutre;
}
