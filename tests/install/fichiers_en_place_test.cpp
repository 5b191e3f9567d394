// The installed files an update by ranges compares with the archive, looked up on a Windows
// drive seen through a case-sensitive file system.
#include "fichiers_en_place.h"

#include "test_env.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using platform::files::Kind;

namespace {

struct Cas {
    const char* chemin;
    Kind genre;
    const char* surLeDisque; // the host path's end, as the disk spells it; null when missing
};

const Cas cas[] = {
    {"ORBA/Aide/Notice.TXT", Kind::File, "ORBA/Aide/Notice.TXT"},
    {"orba/aide/notice.txt", Kind::File, "ORBA/Aide/Notice.TXT"},
    {"ORBA/AIDE/autre.txt", Kind::File, "ORBA/Aide/Autre.txt"},
    {"ORBA/Aide/absent.txt", Kind::Missing, nullptr},
    {"ORBA/nouveau/x.txt", Kind::Missing, nullptr},
    {"ORBA/nouveau/y/z.txt", Kind::Missing, nullptr},
    {"ORBA/Donnees", Kind::Folder, "ORBA/donnees"},
    {"ORBA/donnees/vide", Kind::Missing, nullptr},
    {"ORBA/orba.exe", Kind::File, "ORBA/orba.exe"},
    {"ORBA/fichier/x.txt", Kind::Missing, nullptr},
    {"ORBA", Kind::Folder, "ORBA"},
};

TEST(FichiersEnPlace, EachPathIsFoundAsTheDiskSpellsItWhateverWasAskedBefore) {
    WineDrive k(u'k');
    for (const char* f :
         {"ORBA/Aide/Notice.TXT", "ORBA/Aide/Autre.txt", "ORBA/orba.exe", "ORBA/fichier"})
        ASSERT_TRUE(writeBytesFile(k.root() + "/" + f, "x"));
    ASSERT_TRUE(QDir().mkpath(k.root() + "/ORBA/donnees"));

    std::vector<size_t> ordre(std::size(cas));
    for (size_t n = 0; n < ordre.size(); ++n)
        ordre[n] = n;
    // Forwards, backwards and one at a time: the folder looked up last must not change an answer.
    std::vector<std::vector<size_t>> ordres{ordre, {ordre.rbegin(), ordre.rend()}};
    for (size_t n : ordre)
        ordres.push_back({n});
    for (const auto& o : ordres) {
        FichiersEnPlace enPlace(k.windowsPath());
        for (size_t n : o) {
            const Cas& c = cas[n];
            SCOPED_TRACE(c.chemin);
            const FichiersEnPlace::Trouve t = enPlace.trouver(QString::fromUtf8(c.chemin));
            EXPECT_EQ(t.genre, c.genre);
            if (c.surLeDisque) {
                EXPECT_EQ(QFileInfo(t.hote).canonicalFilePath(),
                          QFileInfo(k.root() + "/" + c.surLeDisque).canonicalFilePath());
            }
        }
    }
}

} // namespace
