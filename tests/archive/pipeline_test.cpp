// One large entry through its stages, on the worker's thread alone or spread over helper
// threads (reading and decryption, inflation, writing): the same file comes out, and the same
// refusals, a damaged byte, a size that lies or a stop, are caught wherever the stage that sees
// them runs, leaving no file behind.
#include "archive_zip.h"
#include "extractor.h"
#include "files.h"
#include "fixtures.h"
#include "result_codes.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using fixtures::readFile;
using fixtures::writeFile;

namespace {

// The last byte is outside ASCII. Only the deflated archives use this password.
const QByteArray kPassword("qW7rTz4Lp9!\x80");

// Each char goes through uint8_t first: where char is signed, a byte such as 0xff would otherwise
// spread ones over the higher bits.
uint32_t le32(const QByteArray& b, qsizetype at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 |
           uint32_t(uint8_t(b[at + 2])) << 16 | uint32_t(uint8_t(b[at + 3])) << 24;
}
uint16_t le16(const QByteArray& b, qsizetype at) {
    return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8);
}
void set32(QByteArray& b, qsizetype at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xff);
}

// FlippedByte and SizeTooSmall alter the archive; Stopped leaves it whole and raises the stop flag
// instead.
enum class Damage { None, FlippedByte, SizeTooSmall, Stopped };

struct PipelineCase {
    // Also becomes the test's name, so it may hold only letters and digits.
    const char* name;
    friend void PrintTo(const PipelineCase& c, std::ostream* os) { *os << c.name; }
    bool deflated;
    bool encrypted;
    Damage damage;
    int16_t expected;
};

class Pipeline : public ::testing::TestWithParam<PipelineCase> {
protected:
    QTemporaryDir root;
    QByteArray content;
    QString archive = root.filePath(QStringLiteral("a.zip"));

    void SetUp() override {
        // Large enough for its stages to be spread: random bytes stored, hexadecimal text
        // deflated (to about half).
        const QByteArray random = fixtures::randomBytes(5 << 20, 7);
        // Hexadecimal doubles the 5 MiB to 10, with four bits of information per character, so
        // deflating brings it back to about 5.
        content = GetParam().deflated ? random.toHex() : random;
        const QString work = root.filePath(QStringLiteral("w"));
        writeFile(work + "/ORBA/gros.bin", content);
        if (GetParam().deflated)
            fixtures::zipWithPassword(work, {"ORBA"}, archive,
                                      GetParam().encrypted ? std::optional(kPassword)
                                                           : std::nullopt);
        else
            storeWithPassword(work);
        QByteArray bytes = readFile(archive);
        // The file's central header: zip -r puts the folder's entry first.
        qsizetype central = qsizetype(le32(bytes, bytes.size() - 22 + 16));
        // The closing record is 22 bytes long when the archive has no comment, and its offset 16
        // tells where the directory starts. From there, each header is 46 bytes plus the name,
        // extra field and comment, whose lengths stand at 28, 30 and 32. Folder names end with
        // "/"; the walk stops at the first other name, so the archive must hold a file.
        for (;;) {
            const qsizetype nameLength = le16(bytes, central + 28);
            if (bytes[central + 46 + nameLength - 1] != '/')
                break;
            central += 46 + nameLength + le16(bytes, central + 30) + le16(bytes, central + 32);
        }
        const qsizetype local = qsizetype(le32(bytes, central + 42));
        // The large file makes up nearly the whole archive, so the middle byte falls in its data
        // and not in a header.
        if (GetParam().damage == Damage::FlippedByte)
            bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x20);
        // The uncompressed size is lowered by 1000 in the central header (offset 24) and the local
        // one (offset 22), so the two still agree with each other. What gives the lie away is the
        // data, which runs on past the declared size.
        if (GetParam().damage == Damage::SizeTooSmall) {
            const uint32_t smaller = le32(bytes, central + 24) - 1000;
            set32(bytes, central + 24, smaller);
            set32(bytes, local + 22, smaller);
        }
        writeFile(archive, bytes);
    }

    // zip -0: stored, with an ASCII password when encrypted.
    void storeWithPassword(const QString& work) {
        // zip would add to an archive already there instead of starting a new one.
        QFile::remove(archive);
        QProcess zip;
        // Run from inside the work folder so that entry names start with "ORBA/".
        zip.setWorkingDirectory(work);
        QStringList arguments{"-q", "-r", "-0"};
        if (GetParam().encrypted)
            arguments << "-P" << QStringLiteral("pipeline");
        zip.start("zip", arguments << archive << "ORBA");
        ASSERT_TRUE(zip.waitForFinished());
        ASSERT_EQ(zip.exitCode(), 0);
    }

    // Must match the password SetUp gave to the tool that made the archive.
    std::optional<QByteArray> password() const {
        if (!GetParam().encrypted)
            return std::nullopt;
        return GetParam().deflated ? kPassword : QByteArray("pipeline");
    }
};

TEST_P(Pipeline, SameFileAndSameRefusalsOnOneThreadOrSpread) {
    const PipelineCase& c = GetParam();
    const auto file = platform::files::ReadFile::open(archive);
    const archive::Listing listing = archive::readListing(*file);
    ASSERT_EQ(listing.result, zipresult::Ok);
    const archive::Entry* entry = nullptr;
    // Picks the single file, passing over the folder's entry.
    for (const archive::Entry& e : listing.entries)
        if (!e.directory)
            entry = &e;
    ASSERT_NE(entry, nullptr);
    // Below this size the test could pass without the stages ever being spread, so a smaller entry
    // is a failure.
    ASSERT_GE(entry->compressedSize, archive::Extractor::PipelinedFrom) << "too small to spread";
    ASSERT_EQ(entry->compressionMethod, c.deflated ? 8 : 0);
    ASSERT_EQ(entry->encrypted(), c.encrypted);

    archive::LibzipReader fallback(file, password());
    // 0 keeps the stages on the calling thread; 1 and 2 allow that many helpers.
    for (int helpers : {0, 1, 2}) {
        SCOPED_TRACE(helpers);
        archive::Extractor extractor(*file, password(), fallback);
        // Each number of helpers writes to its own path, so a file from one round cannot pass for
        // the result of another.
        StagedFile target{root.filePath(QStringLiteral("sortie-%1").arg(helpers)), 0640, {}};
        // The flag is up before extraction starts, which makes the stopped case independent of
        // timing.
        std::atomic<bool> stop{c.damage == Damage::Stopped};
        EXPECT_EQ(extractor.extract(*entry, target, &stop, helpers), c.expected);
        if (c.expected == zipresult::Ok) {
            EXPECT_EQ(readFile(target.path), content);
        } else {
            EXPECT_FALSE(QFile::exists(target.path)) << "a refused entry leaves no file";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Pipeline,
    ::testing::Values(
        PipelineCase{"stored", false, false, Damage::None, zipresult::Ok},
        PipelineCase{"storedZipCrypto", false, true, Damage::None, zipresult::Ok},
        PipelineCase{"deflated", true, false, Damage::None, zipresult::Ok},
        PipelineCase{"deflatedZipCrypto", true, true, Damage::None, zipresult::Ok},
        PipelineCase{"storedFlippedByte", false, false, Damage::FlippedByte, zipresult::Damaged},
        PipelineCase{"storedZipCryptoFlippedByte", false, true, Damage::FlippedByte,
                     zipresult::Damaged},
        PipelineCase{"deflatedFlippedByte", true, false, Damage::FlippedByte, zipresult::Damaged},
        PipelineCase{"deflatedZipCryptoFlippedByte", true, true, Damage::FlippedByte,
                     zipresult::Damaged},
        PipelineCase{"storedLongerThanDeclared", false, false, Damage::SizeTooSmall,
                     zipresult::Damaged},
        PipelineCase{"deflatedZipCryptoLongerThanDeclared", true, true, Damage::SizeTooSmall,
                     zipresult::Damaged},
        PipelineCase{"deflatedZipCryptoStopped", true, true, Damage::Stopped,
                     zipresult::Abandoned}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
