/*
 * Loads and saves the proxy section as one structure, both ways through the same key names, so
 * that what the dialog stores is what the check reads.
 */
#include "reglages_proxy.h"

#include "ini.h"

namespace {

const QString kSection = QStringLiteral("Proxy");

// The index in txt is part of the key: element 3 is stored as "txt-3", so reordering the array
// would give saved values another meaning.
QString cleTexte(std::size_t i) {
    return QStringLiteral("txt-%1").arg(i);
}

} // namespace

ReglagesProxy LireReglagesProxy(const QString& cheminVz) {
    using platform::ini::readInt;
    ReglagesProxy r;
    r.chk = readInt(cheminVz, kSection, QStringLiteral("chk"));
    r.chkWE = readInt(cheminVz, kSection, QStringLiteral("chkWE"));
    r.opt = readInt(cheminVz, kSection, QStringLiteral("opt"));
    for (std::size_t i = 0; i < r.txt.size(); ++i)
        r.txt[i] = platform::ini::readString(cheminVz, kSection, cleTexte(i));
    return r;
}

void EcrireReglagesProxy(const QString& cheminVz, const ReglagesProxy& r) {
    const auto ecrire = [&](const QString& cle, const QString& valeur) {
        platform::ini::writeString(cheminVz, kSection, cle, valeur);
    };
    ecrire(QStringLiteral("chk"), QString::number(r.chk));
    ecrire(QStringLiteral("chkWE"), QString::number(r.chkWE));
    ecrire(QStringLiteral("opt"), QString::number(r.opt));
    for (std::size_t i = 0; i < r.txt.size(); ++i)
        ecrire(cleTexte(i), r.txt[i]);
}
