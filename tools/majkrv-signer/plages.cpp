/*
 * Decides whether an installed copy could update from the published archive by byte ranges, and
 * puts the answer into a verdict. The index text is fetched first. With a key it must pass its
 * signature, version, size and digest checks before going further, while without one only its head
 * is compared, for a warning. A trial partial update then runs against files extracted from the
 * same archive, through a source of ranges that is either the server or the local file. For an
 * online publication, ranges are finally requested again and compared byte for byte with the
 * archive already fetched. The first failure settles the verdict and ends the work.
 */
#include "plages.h"

#include "commun.h"

#include "files.h"
#include "index_archive.h"
#include "maj_partielle.h"
#include "runtime_error.h"
#include "transfer.h"

#include <QDir>
#include <QSignalBlocker>

#include <map>

namespace signataire {

namespace {

// The archive on disk, as ranges of its bytes: what a server would answer.
ArchiveDistante archiveLocale(const std::shared_ptr<const platform::files::ReadFile>& f) {
    ArchiveDistante a;
    // The lambda holds its own shared pointer, so the file stays open as long as the returned
    // source is kept.
    a.plages = [f](const std::vector<Plage>& plages,
                   const std::function<bool(uint64_t, QByteArrayView)>& sink) {
        std::vector<char> tampon(1u << 20);
        for (const Plage& p : plages)
            for (uint64_t fait = 0; fait < p.longueur;) {
                // A range longer than the buffer is handed over in pieces: 2.5 MiB gives calls of
                // 1, 1 and 0.5 MiB, each with its absolute position. The view points into the
                // reused buffer, so the sink must copy what it wants to keep.
                const size_t n = size_t(std::min<uint64_t>(tampon.size(), p.longueur - fait));
                if (!f->readExactly(p.position + fait, tampon.data(), n) ||
                    !sink(p.position + fait, QByteArrayView(tampon.data(), qsizetype(n))))
                    return false;
                fait += n;
            }
        return true;
    };
    a.fin = [f](uint64_t longueur) -> std::optional<ArchiveDistante::Fin> {
        // Asking for more than the file holds gives the whole file. For a size of 100 and a
        // request of 64, the read starts at 36.
        const uint64_t n = std::min(longueur, f->size());
        QByteArray octets(qsizetype(n), Qt::Uninitialized);
        if (!f->readExactly(f->size() - n, octets.data(), size_t(n)))
            return std::nullopt;
        return ArchiveDistante::Fin{f->size(), octets};
    };
    return a;
}

// The index's text, fetched as the updater fetches it, its states kept from the output.
QByteArray lireIndex(platform::Transfer& inet, const PublicationLue& p, QString& panne) {
    const QString adresse = p.adresse + QStringLiteral(".index");
    // A local index that can't be read comes back as empty text with no failure message, so the
    // callers treat it as unpublished.
    if (!p.enLigne)
        return lireFichier(adresse).value_or(QByteArray());
    const QSignalBlocker silence(&inet);
    // The updater's own bound for an index's text.
    const platform::Transfer::Limits limites = inet.limits();
    platform::Transfer::Limits plus = limites;
    plus.maxTextBytes = kTailleIndexMax;
    inet.setLimits(plus);
    QByteArray texte;
    if (const auto erreur = platform::capture([&] { texte = inet.openUrlBytes(adresse); }))
        panne = erreur->description;
    // Reached even when the request failed, since capture turns the error into a value. Otherwise
    // the larger text limit would stay on the shared transfer for later requests.
    inet.setLimits(limites);
    return texte;
}

QString octets(uint64_t n) {
    return nombre(n, QStringLiteral("octet"), QStringLiteral("octets"));
}

// Why the whole archive would be downloaded instead, from what the updater's update by ranges
// gave way for.
QString raisonDuRepli(const QString& repli, bool& indexEnDefaut) {
    // These strings are matched whole against the reason given by PreparerMajPartielle. If its
    // wording changes there, the reason falls through to the general "impossible" sentence and the
    // index is no longer blamed.
    static const QStringList index{QStringLiteral("index incohérent"),
                                   QStringLiteral("répertoire non conforme à l'index"),
                                   QStringLiteral("index et répertoire en désaccord")};
    static const QStringList serveur{QStringLiteral("plages refusées"),
                                     QStringLiteral("fin d'archive changée")};
    static const QStringList repertoire{QStringLiteral("fin d'archive illisible"),
                                        QStringLiteral("répertoire illisible"),
                                        QStringLiteral("répertoire incohérent")};
    if (index.contains(repli)) {
        indexEnDefaut = true;
        return QStringLiteral("l'index ne correspond pas à l'archive (%1)").arg(repli);
    }
    if (serveur.contains(repli))
        return QStringLiteral("le serveur ne répond pas aux demandes de plages");
    if (repertoire.contains(repli))
        return QStringLiteral("le répertoire de l'archive ne se lit pas comme MajKRV le lit (%1)")
            .arg(repli);
    return QStringLiteral("impossible (%1)").arg(repli);
}

// The index as a copy with the key reads it; nullopt with the reason it would not be used.
std::optional<IndexArchive> indexAvecCle(const QByteArray& texte, const QString& panne,
                                         const PublicationLue& p, QString& raison) {
    // The last component of the address names the index in messages: an address ending in
    // majkrv.zip gives majkrv.zip.index.
    const QString nom = QDir(p.adresse).dirName() + QStringLiteral(".index");
    if (texte.trimmed().isEmpty()) {
        raison = QStringLiteral("l'index %1 n'est pas publié").arg(nom) +
                 (panne.isEmpty() ? QString() : QStringLiteral(" (") + panne + QStringLiteral(")"));
        return std::nullopt;
    }
    IndexLu lu = LireIndex(texte, p.cle);
    switch (lu.etat) {
    case Authenticite::Valide:
        break;
    case Authenticite::Invalide:
        raison =
            QStringLiteral("l'index %1 n'a pas été signé avec la clé de ce programme").arg(nom);
        return std::nullopt;
    default:
        raison = QStringLiteral("l'index %1 est illisible").arg(nom);
        return std::nullopt;
    }
    // The fields are compared only once the signature is valid. Version comes first, then size,
    // then digest, so the last message can rightly say "of the same size". Without p.signee, only
    // the version is compared.
    const VersionSignee dansIndex = lu.index.signee();
    if (dansIndex.version != p.site) {
        raison =
            QStringLiteral("l'index ne correspond pas à l'archive : il est celui de la version "
                           "« %1 »")
                .arg(dansIndex.version);
        return std::nullopt;
    }
    if (p.signee && dansIndex.taille != p.signee->taille) {
        raison = QStringLiteral("l'index ne correspond pas à l'archive : il décrit une archive de "
                                "%1, celle-ci en fait %2")
                     .arg(octets(dansIndex.taille), octets(p.signee->taille));
        return std::nullopt;
    }
    if (p.signee && dansIndex.empreinte != p.signee->empreinte) {
        raison = QStringLiteral("l'index ne correspond pas à l'archive : il décrit d'autres octets "
                                "de la même taille");
        return std::nullopt;
    }
    return std::move(lu.index);
}

// Without a key the index is not read; one that does not describe this archive is said all the
// same, for the copies that have a key.
QString avertissementSansCle(const QByteArray& texte, const PublicationLue& p) {
    const QString suite = QStringLiteral(" : les copies dont MajKRV.ini a une clé "
                                         "téléchargeraient toute l'archive ; republiez-le avec "
                                         "elle (majkrv-signer publish)");
    if (texte.trimmed().isEmpty())
        return QStringLiteral("Attention : aucun index (.index) n'est publié") + suite + u'.';
    const std::optional<QByteArray> empreinte = EmpreinteFichier(*p.archive);
    // The four head lines an index of this archive must begin with, in this order and spelling.
    // They have to follow the format that EcrireIndex writes, or a current index would be reported
    // as stale.
    const QByteArray attendu = "MajKRV index 1\nversion: " + p.site.toUtf8() +
                               "\ntaille: " + QByteArray::number(qulonglong(p.archive->size())) +
                               "\nblake2b: " + empreinte.value_or(QByteArray()).toHex() + "\n";
    // The replacement works on a copy and lets an index with CRLF line ends match too.
    if (!QByteArray(texte).replace("\r\n", "\n").startsWith(attendu))
        return QStringLiteral("Attention : l'index publié ne correspond pas à l'archive") + suite +
               u'.';
    return {};
}

} // namespace

// p.archive must be set, and p.extraction must hold the files of that same archive, since any
// difference found there is blamed on the index. The warning, when there is one, is kept whatever
// verdict follows.
Plages verifierPlages(platform::Transfer& inet, const PublicationLue& p) {
    Plages r;
    QString panne;
    const QByteArray texte = lireIndex(inet, p, panne);
    std::optional<IndexArchive> index;
    // Without a key, index stays empty and the trial below runs without it. A bad index then gives
    // only a warning, whereas with a key it ends the check here.
    if (p.cle.isEmpty()) {
        r.avertissement = avertissementSansCle(texte, p);
    } else {
        index = indexAvecCle(texte, panne, p, r.verdict);
        if (!index) {
            r.indexEnDefaut = true;
            return r;
        }
    }

    // The updater's own update by ranges, over the files of this very archive: nothing differs,
    // so nothing is fetched but the central directory, and every entry is compared.
    const ArchiveDistante source =
        p.enLigne ? ArchiveParTransfer(inet, p.adresse) : archiveLocale(p.archive);
    PreparationPartielle preparation;
    const QString creuse = QDir(p.atelier).filePath(QStringLiteral("plages.zip"));
    if (const auto erreur = platform::capture([&] {
            const QSignalBlocker silence(&inet);
            preparation = PreparerMajPartielle(source, index, p.extraction, creuse, {}, {});
        })) {
        r.verdict = QStringLiteral("la demande de plages échoue : ") + erreur->description;
        return r;
    }
    QFile::remove(creuse);
    // A fallback for fetching more than half the archive is not counted as a failure, and the
    // check goes on with preparation.maj empty. That is why maj is tested again before its count
    // of changed files is read.
    if (!preparation.maj && preparation.repli != QLatin1String("plus de la moitié de l'archive")) {
        r.verdict = raisonDuRepli(preparation.repli, r.indexEnDefaut);
        // raisonDuRepli may blame the index even when none was used. The flag is kept only if an
        // index took part, so a publication checked without a key is never marked for a new index.
        r.indexEnDefaut = r.indexEnDefaut && index.has_value();
        return r;
    }
    if (preparation.maj && preparation.maj->fichiersChanges > 0) {
        r.indexEnDefaut = index.has_value();
        // The inner text is built first, with its own number, then placed in the sentence: 1 gives
        // "1 fichier n'a pas le contenu", 3 gives "3 fichiers n'ont pas le contenu".
        r.verdict = QStringLiteral("l'index ne correspond pas à l'archive : %1 pas le contenu "
                                   "qu'il signe")
                        .arg(preparation.maj->fichiersChanges == 1
                                 ? QStringLiteral("1 fichier n'a")
                                 : QStringLiteral("%1 fichiers n'ont")
                                       .arg(preparation.maj->fichiersChanges));
        return r;
    }
    // A local file has no server to question, so the verdict stops at what the index and the
    // archive's directory show.
    if (!p.enLigne) {
        r.verdict = QStringLiteral("possible (le serveur se vérifie avec les adresses de la "
                                   "publication)");
        return r;
    }

    // Two ranges far apart, the second asked with If-Range: exact answers, the archive's bytes.
    const uint64_t taille = p.archive->size();
    // An archive of 1000 bytes is asked for 0 to 29 and 978 to 999. At 60 bytes or fewer only the
    // first range is asked, cut to the archive's size, so the two never overlap.
    std::vector<Plage> demandees{{0, std::min<uint64_t>(30, taille)}};
    if (taille > 60)
        demandees.push_back({taille - 22, 22});
    std::map<uint64_t, QByteArray> recus;
    bool servies = false;
    if (const auto erreur = platform::capture([&] {
            const QSignalBlocker silence(&inet);
            servies = source.plages(demandees, [&](uint64_t position, QByteArrayView octets) {
                // Pieces are copied, as the view need not outlive the call, and keyed by their
                // position in the archive, so a range delivered in several pieces can still be
                // compared piece by piece.
                recus[position] = octets.toByteArray();
                return true;
            });
        })) {
        r.verdict = QStringLiteral("la demande de plages échoue : ") + erreur->description;
        return r;
    }
    // The sink above accepts everything, so a false result comes from the source itself and not
    // from a refused piece.
    if (!servies) {
        r.verdict = QStringLiteral("le serveur ne répond pas aux demandes de plages");
        return r;
    }
    for (const auto& [position, octets] : recus) {
        QByteArray attendus(octets.size(), Qt::Uninitialized);
        // A failed read of the fetched archive counts as a mismatch, because there is then nothing
        // to confirm the server's bytes.
        if (!p.archive->readExactly(position, attendus.data(), size_t(attendus.size())) ||
            attendus != octets) {
            r.verdict = QStringLiteral("les plages que le serveur envoie ne sont pas les octets de "
                                       "l'archive (un cache, ou un fichier remplacé ?)");
            return r;
        }
    }
    r.verdict = QStringLiteral("possible");
    return r;
}

} // namespace signataire
