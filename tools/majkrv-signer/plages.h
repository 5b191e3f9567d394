#pragma once

#include "signature.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace platform {
class Transfer;
}
namespace platform::files {
class ReadFile;
}

// What `check` says of the update by ranges: whether an installed copy would use it for this
// publication, or why not.
namespace signataire {

struct Plages {
    // After "Mise à jour par plages : ": "possible", or why an installed copy would download the
    // whole archive instead.
    QString verdict;
    // The published index is missing or stale while the copy has a key: the maker must publish
    // it again (the update still installs, whole).
    bool indexEnDefaut = false;
    // Said before the verdict: an index that a copy without a key does not read is stale.
    QString avertissement;
};

struct PublicationLue {
    QString adresse; // of the archive, as given to check (an address or a local file)
    bool enLigne = false;
    std::shared_ptr<const platform::files::ReadFile> archive; // the archive as fetched
    QString site;                                             // the version the page announces
    QByteArray cle;                      // the copy's public key; empty without one
    std::optional<VersionSignee> signee; // what the good signature states, with a key
    QString extraction;                  // host folder where the whole archive was extracted
    QString atelier;                     // host folder for the sparse archive
};

// Reads the index published beside the archive as an installed copy with this key would (its
// signature, its agreement with the signature and the archive), then runs the updater's own
// update by ranges against the files extracted from this very archive (nothing is to be
// fetched but the central directory, every entry checked against the index), and asks the
// server, as the updater asks, for two ranges of the archive, the second tied to the first by
// If-Range, whose bytes must be the archive's.
Plages verifierPlages(platform::Transfer& inet, const PublicationLue& p);

} // namespace signataire
