// The rule for the files an update replaces while this program runs from them: on Windows its own
// images are set aside beside their place (a running image may be renamed, not overwritten or
// deleted), and a later start removes what was set aside; anything else held is refused.
#include "staging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(MiseDeCote, OnlyTheProgramsOwnHeldImagesAreSetAside) {
    const struct {
        bool inUse, ownImage;
        archive::Replacement expected;
    } rows[] = {
        {false, false, archive::Replacement::Ordinary},
        {false, true, archive::Replacement::Ordinary}, // Linux: replaced like any file
        {true, true, archive::Replacement::SetAside},
        {true, false, archive::Replacement::Refused}, // another program holds it
    };
    for (const auto& r : rows)
        EXPECT_EQ(archive::replacementOf(r.inUse, r.ownImage), r.expected) << r.inUse << r.ownImage;
}

TEST(MiseDeCote, NamesBesideThePlaceAndOnlyThoseAreRecognised) {
    EXPECT_EQ(archive::setAsideName(QStringLiteral("C:/ORBA/MajKRV.exe"), 0),
              QStringLiteral("C:/ORBA/MajKRV.exe.majkrv-ancien"));
    EXPECT_EQ(archive::setAsideName(QStringLiteral("C:/ORBA/Qt6Core.dll"), 3),
              QStringLiteral("C:/ORBA/Qt6Core.dll.majkrv-ancien-3"));
    for (int attempt = 0; attempt < 12; ++attempt)
        EXPECT_TRUE(archive::isSetAsideName(
            QFileInfo(archive::setAsideName(QStringLiteral("/x/MajKRV.exe"), attempt)).fileName()))
            << attempt;
    for (const char* other :
         {"MajKRV.exe", ".majkrv-ancien", "notes.majkrv-ancienne", "a.majkrv-ancien-",
          "a.majkrv-ancien-0", "a.majkrv-ancien-1x", "a.majkrv-ancien.txt", "a.majkrv-ancien-²"})
        EXPECT_FALSE(archive::isSetAsideName(QString::fromUtf8(other))) << other;
}

TEST(MiseDeCote, ALaterStartRemovesWhatWasSetAsideAndNothingElse) {
    QTemporaryDir root;
    const QString program = root.filePath(QStringLiteral("ORBA"));
    const auto make = [](const QString& path) {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    };
    const QStringList removed = {QStringLiteral("/MajKRV.exe.majkrv-ancien"),
                                 QStringLiteral("/Qt6Core.dll.majkrv-ancien-2"),
                                 QStringLiteral("/platforms/qwindows.dll.majkrv-ancien")};
    const QStringList kept = {
        QStringLiteral("/MajKRV.exe"), QStringLiteral("/notes.majkrv-ancienne"),
        QStringLiteral("/a/b/deep.dll.majkrv-ancien"), QStringLiteral("/platforms/qwindows.dll")};
    for (const QString& name : removed + kept)
        make(program + name);
    // Outside the folder, through a link: never followed.
    const QString outside = root.filePath(QStringLiteral("ailleurs/x.majkrv-ancien"));
    make(outside);
    QFile::link(outside, program + QStringLiteral("/lien.majkrv-ancien"));

    archive::removeSetAside(program);

    for (const QString& name : removed)
        EXPECT_FALSE(QFileInfo::exists(program + name)) << name.toStdString();
    for (const QString& name : kept)
        EXPECT_TRUE(QFileInfo::exists(program + name)) << name.toStdString();
    EXPECT_TRUE(QFileInfo::exists(outside));
}

} // namespace
