// The two decisions of a check, apart from what the window shows of them: which outcome, and
// which connection.
#include "connexion.h"
#include "issue.h"

#include <gtest/gtest.h>

namespace {

// Spells out an Issue so that a failed comparison prints a name instead of a number. The switch
// has no default, and the "?" after it is reached only by a value that none of the cases lists.
const char* nom(Issue i) {
    switch (i) {
    case Issue::AucuneVersion:
        return "AucuneVersion";
    case Issue::AJour:
        return "AJour";
    case Issue::Impossible:
        return "Impossible";
    case Issue::PlusRecente:
        return "PlusRecente";
    case Issue::Perimee:
        return "Perimee";
    case Issue::DateIllisible:
        return "DateIllisible";
    }
    return "?";
}

// The published version is the first argument, the installed one the second. The rows fix the
// order of the tests: an empty published text gives AucuneVersion even when the installed one is
// empty too, and equal texts give AJour before a date is read, which is why "garbage" twice
// passes. A text starting with "En essayant" or a line feed then gives Impossible. Only after that
// do the dates count: 04/03/2008 against 05/03/2008 is PlusRecente, while an equal or later
// published date is Perimee whatever the number in front.
TEST(Decision, OutcomeOfTheVersions) {
    const struct {
        const char* site;
        const char* locale;
        Issue issue;
    } cas[] = {
        {"", "2 du 01/02/2008", Issue::AucuneVersion},
        {"", "", Issue::AucuneVersion},
        {"2 du 01/02/2008", "2 du 01/02/2008", Issue::AJour},
        {"garbage", "garbage", Issue::AJour},                   // the same text, whatever it holds
        {"2 DU 01/02/2008", "2 du 01/02/2008", Issue::Perimee}, // case counts
        {"En essayant de joindre le site", "2 du 01/02/2008", Issue::Impossible},
        {"en essayant de joindre le site", "2 du 01/02/2008", Issue::DateIllisible},
        {"\n3 du 01/02/2008", "2 du 01/02/2008", Issue::Impossible},
        {"3 du 01/02/2008", "2 du 01/02/2008", Issue::Perimee}, // same date, other number
        {"3 du 02/02/2008", "2 du 01/02/2008", Issue::Perimee},
        {"2 du 04/03/2008", "3 du 05/03/2008", Issue::PlusRecente},
        {"2 du 31/12/2007", "3 du 01/01/2008", Issue::PlusRecente}, // one calendar day is enough
        {"3 du 05/03/2008", "", Issue::DateIllisible},
        {"3 du 31/02/2008", "2 du 01/02/2008", Issue::DateIllisible},
        {"<html>", "2 du 01/02/2008", Issue::DateIllisible},
    };
    // Both sides go through nom, so a mismatch shows two outcome names, and the streamed pair of
    // texts tells which row failed.
    for (const auto& c : cas)
        EXPECT_STREQ(nom(DeciderIssue(QString::fromUtf8(c.site), QString::fromUtf8(c.locale))),
                     nom(c.issue))
            << '"' << c.site << "\" / \"" << c.locale << '"';
}

// 16 December 2026 is a Wednesday, so the week-end rule cannot affect the rows that use it. The
// seconds matter only to the row about dropping them.
QDateTime mercredi(int h, int m, int s = 0) {
    return {QDate(2026, 12, 16), QTime(h, m, s)};
}
// 19 December 2026 is a Saturday, a day the week-end rule excludes when chkWE is 1.
QDateTime samedi(int h, int m) {
    return {QDate(2026, 12, 19), QTime(h, m)};
}

// The proxy needs opt at 1. With both hours set, the moment must also lie between them, ends
// included: 18:00:59 is cut to 18:00 and passes, 18:01 does not, and 22:00 to 06:00 rejects 23:00
// because the end is not carried into the next day. With one hour or none there is no window to
// respect, so the proxy is used without highlighting unless the week-end rule excludes the day. An
// hour that does not convert rules the proxy out, and is reported even when opt is 0.
TEST(Decision, ConnectionOfTheSettings) {
    const struct {
        const char* nom;
        ReglagesConnexion reglages; // adresse, port, debut, fin, chkWE, opt
        QDateTime quand;
        bool proxy, surlignee, illisible;
    } cas[] = {
        {"no settings", {}, mercredi(10, 0), false, false, false},
        {"proxy at any time",
         {"10.0.0.9", "3128", "", "", 0, 1},
         mercredi(3, 0),
         true,
         false,
         false},
        {"opt other than 1",
         {"10.0.0.9", "3128", "", "", 0, 2},
         mercredi(3, 0),
         false,
         false,
         false},
        {"within the window, seconds dropped",
         {"h", "1", "08:00", "18:00", 0, 1},
         mercredi(18, 0, 59),
         true,
         true,
         false},
        {"start of the window",
         {"h", "1", "08:00", "18:00", 0, 1},
         mercredi(8, 0),
         true,
         true,
         false},
        {"after the window",
         {"h", "1", "08:00", "18:00", 0, 1},
         mercredi(18, 1),
         false,
         false,
         false},
        {"before the window",
         {"h", "1", "08:00", "18:00", 0, 1},
         mercredi(7, 59),
         false,
         false,
         false},
        {"window over midnight",
         {"h", "1", "22:00", "06:00", 0, 1},
         mercredi(23, 0),
         false,
         false,
         false},
        {"only a start", {"h", "1", "08:00", "", 0, 1}, mercredi(3, 0), true, false, false},
        {"only an end", {"h", "1", "", "18:00", 0, 1}, mercredi(20, 0), true, false, false},
        {"week-end excluded",
         {"h", "1", "08:00", "18:00", 1, 1},
         samedi(10, 0),
         false,
         false,
         false},
        {"week-end excluded without window",
         {"h", "1", "", "", 1, 1},
         samedi(10, 0),
         false,
         false,
         false},
        {"week-end rule off", {"h", "1", "", "", 0, 1}, samedi(10, 0), true, false, false},
        {"weekday with the rule",
         {"h", "1", "08:00", "18:00", 1, 1},
         mercredi(10, 0),
         true,
         true,
         false},
        {"direct within the window",
         {"h", "1", "08:00", "18:00", 0, 0},
         mercredi(10, 0),
         false,
         false,
         false},
        {"an end that does not convert",
         {"h", "1", "8h00", "18:00", 0, 1},
         mercredi(10, 0),
         false,
         false,
         true},
        {"an end that does not convert, direct anyway",
         {"h", "1", "", "25:00", 0, 0},
         mercredi(10, 0),
         false,
         false,
         true},
    };
    for (const auto& c : cas) {
        const ChoixConnexion choix = ChoisirConnexion(c.reglages, c.quand);
        EXPECT_EQ(choix.proxy, c.proxy) << c.nom;
        EXPECT_EQ(choix.adresseSurlignee, c.surlignee) << c.nom;
        EXPECT_EQ(choix.heureIllisible, c.illisible) << c.nom;
        // The address is compared only when a proxy is chosen; for a direct connection the table
        // makes no promise about it.
        if (choix.proxy) {
            EXPECT_EQ(choix.adresse, c.reglages.adresse + u':' + c.reglages.port) << c.nom;
        }
    }
}

// The two settings are joined as they stand, without trimming or checking: two empty strings give
// ":" and a port of "x" is kept. A filled address is therefore no proof that the settings are
// usable.
TEST(Decision, TheProxyTextIsAddressColonPortWhateverTheyHold) {
    EXPECT_EQ(ChoisirConnexion({"", "", "", "", 0, 1}, mercredi(10, 0)).adresse,
              QStringLiteral(":"));
    EXPECT_EQ(ChoisirConnexion({"a b", "x", "", "", 0, 1}, mercredi(10, 0)).adresse,
              QStringLiteral("a b:x"));
}

} // namespace
