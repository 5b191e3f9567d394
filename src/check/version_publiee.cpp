/*
 * Extracts a version text from a fetched page or a readable error page, and a release date from
 * the end of a version text. A line feed at the start of a page is a marker, so it is tested
 * before any title or phrase is used, and only the end of such a page is stripped.
 */
#include "version_publiee.h"

#include "runtime_error.h"

#include <QRegularExpression>

namespace {

const QString kEnEssayant = QStringLiteral("En essayant");

// Unlike trimmed(), this leaves the start alone, so "\nabc \r\n" becomes "\nabc" and keeps its
// leading marker.
QString sansFinDeLigne(const QString& texte) {
    qsizetype fin = texte.size();
    while (fin > 0) {
        const QChar ch = texte[fin - 1];
        if (ch != u' ' && ch != u'\t' && ch != u'\r' && ch != u'\n')
            break;
        --fin;
    }
    return texte.left(fin);
}

} // namespace

QString LireVersionPubliee(const QString& page) {
    const qsizetype ouverture = page.indexOf(QStringLiteral("<title>"), 0, Qt::CaseInsensitive);
    if (ouverture >= 0 && !page.startsWith(u'\n')) {
        // 7 is the length of "<title>". In "<title> V2 </title>" the text starts at 7 and the
        // closing tag is at 11, so four characters are taken and trimmed to "V2". Without a
        // closing tag the whole page is used.
        const qsizetype debut = ouverture + 7;
        const qsizetype fermeture =
            page.indexOf(QStringLiteral("</title>"), debut, Qt::CaseInsensitive);
        if (fermeture >= 0)
            return page.mid(debut, fermeture - debut).trimmed();
    }
    return sansFinDeLigne(page);
}

bool PageDErreurLisible(const QString& page) {
    return page.startsWith(u'\n') || page.contains(kEnEssayant);
}

QString LirePageDErreur(const QString& page) {
    if (page.startsWith(u'\n'))
        return sansFinDeLigne(page);
    // indexOf gives -1 when the phrase is absent; the floor of 0 then keeps the whole text.
    return sansFinDeLigne(page.mid(qMax<qsizetype>(page.indexOf(kEnEssayant), 0)));
}

std::optional<QDate> LireDateDeVersion(const QString& version) {
    static const QRegularExpression forme(QStringLiteral(R"(^([0-9]{2})/([0-9]{2})/([0-9]{4})$)"));
    const auto m = forme.match(version.right(10));
    if (version.size() < 10 || !m.hasMatch())
        return std::nullopt;
    // The pattern checks only the form, the calendar is checked by isValid: "31/02/2024" matches
    // but gives nullopt. The captures are taken in reverse because QDate expects year, month, day.
    const QDate date(m.captured(3).toInt(), m.captured(2).toInt(), m.captured(1).toInt());
    return date.isValid() ? std::optional(date) : std::nullopt;
}

QDate DateDeVersion(const QString& version) {
    const auto date = LireDateDeVersion(version);
    if (!date)
        platform::raise(platform::err::TypeMismatch);
    return *date;
}
