// The name of the download file, taken from the update address.
//
// Input: the address (UTF-8; it comes from the launch settings file). Property: the name is
// one plain, visible file name, so that the temporary folder followed by it names a file
// directly inside that folder, never the folder itself, its parent or anything elsewhere.
//
// Texts that are valid Windows paths are given a scheme first: for a local path the program
// looks at the disk (and tells the user when nothing is there), which is not what is fuzzed;
// nothing is told here.

#include "nom_telechargement.h"
#include "paths.h"
#include "runtime_error.h"
#include "vue_maj.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char* what, const QString& address, const QString& name) {
    std::fprintf(stderr, "property broken: %s [%s] -> [%s]\n", what, address.toUtf8().constData(),
                 name.toUtf8().constData());
    std::abort();
}

// The view of the name's procedure: what it would show is not the property.
class VueMuette : public VueMaj {
public:
    void ajouterLigne(const QString&) override {}
    void montrerDerniereLigne() override {}
    void effacerJournal() override {}
    void deselectionnerJournal() override {}
    void ligneDeProgression(const QString&) override {}
    void avancer(Etape, qint64, qint64) override {}
    bool caseCochee(int) const override { return false; }
    QString legendeVerification() const override { return {}; }
    void cacher() override {}
    void fermer() override {}
    int16_t question(const QString&, const QString&, const QString&, const QString&,
                     const QString&) override {
        return 0;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QString address = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    if (platform::paths::isValidWindowsPath(address))
        address.prepend(QStringLiteral("http://"));
    QString name;
    try {
        VueMuette vue;
        name = NomFichierTelechargement(vue, address);
    } catch (const platform::RuntimeError& e) {
        if (e.number() == platform::err::Overflow && address.size() >= 32767)
            return 0; // the helper's 16-bit position, raised as the program expects
        fail("unexpected error", address, QString::number(e.number()));
    }
    if (name.isEmpty())
        fail("empty name", address, name);
    for (QChar c : name)
        if (c.unicode() < 0x20 || QStringLiteral("/\\<>:\"|?*").contains(c))
            fail("separator or forbidden character", address, name);
    if (name.startsWith(u'.') || name != name.trimmed())
        fail("hidden name or blanks around it", address, name);
    const QString temp = QStringLiteral("/tmp/majkrv-temp");
    const QString file = QDir::cleanPath(temp + u'/' + name);
    if (QFileInfo(file).path() != temp)
        fail("not directly in the temporary folder", address, name);
    return 0;
}
