/*
 * Runs the text and time helpers of a check on tables of inputs, with no server and no window. A
 * fetched page goes through LireVersionPubliee, while the page of an error answer must first pass
 * PageDErreurLisible before LirePageDErreur reads it. DateDeVersion then takes the date from the
 * end of the version or raises a runtime error. DansLaFenetre and ExclusionWeekEnd supply the hour
 * and day rules for the connection.
 */
#include "connexion.h"
#include "runtime_error.h"
#include "test_env.h"
#include "version_publiee.h"

#include <gtest/gtest.h>

namespace {

// A title is trimmed at both ends, but a page without a complete title loses only its trailing
// white space: "  2 du 01/01/2007" keeps its two leading spaces. A leading line feed has to
// survive because DeciderIssue recognises an impossible check by it.
TEST(LireVersionPubliee, TakesTheTitleOrTheTextWithoutTrailingBreaks) {
    const struct {
        QString page, version;
    } cas[] = {
        {QStringLiteral("3 du 01/02/2008"), QStringLiteral("3 du 01/02/2008")},
        {QStringLiteral("3 du 01/02/2008\r\n"), QStringLiteral("3 du 01/02/2008")},
        {QStringLiteral("3 du 01/02/2008 \t\n\n"), QStringLiteral("3 du 01/02/2008")},
        {QStringLiteral("<html><TITLE> 3 du 01/02/2008 </Title></html>"),
         QStringLiteral("3 du 01/02/2008")},
        {QStringLiteral("<title>sans fin"), QStringLiteral("<title>sans fin")},
        {QStringLiteral("\nEn essayant\r\n"), QStringLiteral("\nEn essayant")},
        // A leading line feed keeps the page whole, title or not.
        {QStringLiteral("\n<html><title>3 du 01/02/2008</title></html>\n"),
         QStringLiteral("\n<html><title>3 du 01/02/2008</title></html>")},
        {QStringLiteral("  2 du 01/01/2007"), QStringLiteral("  2 du 01/01/2007")},
        {QString(), QString()},
        {QStringLiteral("\r\n"), QString()},
    };
    for (const auto& c : cas)
        EXPECT_EQ(LireVersionPubliee(c.page), c.version) << c.page.toStdString();
}

// An error page is readable if it starts with a line feed or contains "En essayant" in that exact
// case. In the second form everything before the words is dropped, so that the result begins with
// them as DeciderIssue expects.
TEST(LirePageDErreur, OnlyCheckImpossiblePagesAreReadAsVersions) {
    const struct {
        QString page;
        bool lisible;
        QString version;
    } cas[] = {
        {QStringLiteral("<html><body><p>En essayant de joindre l'URL : http://h/v</p></body>\n"),
         true, QStringLiteral("En essayant de joindre l'URL : http://h/v</p></body>")},
        {QStringLiteral("\nAccès refusé\r\n"), true, QStringLiteral("\nAccès refusé")},
        {QStringLiteral("<title>Proxy Authentication Required</title>"), false, {}},
        {QStringLiteral("en essayant"), false, {}},
        {QStringLiteral("3 du 01/02/2008"), false, {}},
        {QString(), false, {}},
    };
    for (const auto& c : cas) {
        EXPECT_EQ(PageDErreurLisible(c.page), c.lisible) << c.page.toStdString();
        // LirePageDErreur is called only for pages that PageDErreurLisible accepts; the table
        // defines no result for the others.
        if (c.lisible) {
            EXPECT_EQ(LirePageDErreur(c.page), c.version) << c.page.toStdString();
        }
    }
}

// The day comes first: the last ten characters of "3 du 05/03/2008" are 05/03/2008, read as 5
// March. "3 du 5/3/2008" fails because its last ten are "u 5/3/2008", and month 13 is refused
// rather than swapped with the day.
TEST(DateDeVersion, ReadsTheLastTenCharactersStrictly) {
    EXPECT_EQ(DateDeVersion(QStringLiteral("3 du 05/03/2008")), QDate(2008, 3, 5));
    EXPECT_EQ(DateDeVersion(QStringLiteral("29/02/2008")), QDate(2008, 2, 29));
    for (const char* faux : {"3 du 5/3/2008", "3 du 31/02/2008", "3 du 05-03-2008", "", "2008",
                             "3 du 05/13/2008", "3 du 05/03/08  ", "<html>"}) {
        // An unreadable date raises runtime error 13 instead of returning an invalid QDate.
        EXPECT_EQ(runtimeErrorOf([&] { DateDeVersion(QString::fromUtf8(faux)); }), 13) << faux;
    }
}

// Seconds are dropped before comparing, so 18:00:59 is still inside a window ending at 18:00, and
// 12:00 to 12:00 admits that one minute. From 22:00 to 06:00 nothing fits: 23:00 is past the end
// and 03:00 is before the start.
TEST(Connexion, WindowIncludesBothEndsToTheMinute) {
    const QTime huit(8, 0), dixHuit(18, 0);
    const struct {
        QTime maintenant;
        QTime debut, fin;
        bool dedans;
    } cas[] = {
        {QTime(18, 0, 59), huit, dixHuit, true},
        {QTime(18, 1), huit, dixHuit, false},
        {QTime(7, 59, 59), huit, dixHuit, false},
        {QTime(8, 0), huit, dixHuit, true},
        {QTime(23, 0), QTime(22, 0), QTime(6, 0), false},
        {QTime(3, 0), QTime(22, 0), QTime(6, 0), false},
        {QTime(12, 0), QTime(12, 0), QTime(12, 0), true},
    };
    for (const auto& c : cas)
        EXPECT_EQ(DansLaFenetre(c.maintenant, c.debut, c.fin), c.dedans)
            << c.maintenant.toString().toStdString();
}

TEST(Connexion, WeekEndExclusionOnSaturdayAndSundayOnly) {
    // 2026-12-19 is a Saturday.
    for (int jour = 0; jour < 7; ++jour) {
        const QDate date = QDate(2026, 12, 19).addDays(jour);
        // Offsets 0 and 1 from that Saturday are the week-end; 2 to 6 run from Monday to Friday.
        const bool weekEnd = jour <= 1;
        EXPECT_EQ(ExclusionWeekEnd(1, date), weekEnd) << date.toString().toStdString();
        EXPECT_FALSE(ExclusionWeekEnd(0, date));
        // Only the value 1 switches the rule on; 2 behaves like 0.
        EXPECT_FALSE(ExclusionWeekEnd(2, date));
    }
}

} // namespace
