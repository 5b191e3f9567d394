#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <optional>

namespace platform::files {
class ReadFile;
}

// Where an update's files land. The extraction puts each file of the archive under the
// destination (the drive root of Korvane's executable, or the USB key's root) at its path in the
// archive, so an update reaches Korvane only when some of its files land in Korvane's folder: the
// executable's folder in normal mode, the key's ORBA folder in USB-key mode. An archive laid out
// from another folder (Korvane's own folder published as it is, a key's tree for the installed
// copy) would install beside Korvane and leave it as it was.

// Korvane's folder below the destination: "/"-separated, without a separator at either end,
// resolved as Windows resolves paths; empty when it is the destination itself. Normal mode: the
// folder of CheminKRV below its drive root ("Program Files/ORBA" for
// "C:\Program Files\ORBA\orba.exe"); USB-key mode: "ORBA".
QString DossierDeKorvane(bool modeCle, const QString& CheminKRV);

// Whether a file at this path below the destination (an archive entry's clean path,
// "/"-separated) lands in that folder or one of its subfolders; names are compared as Windows
// compares them, case ignored.
bool ArriveDans(QStringView chemin, QStringView dossier);

// A path below the destination as Windows writes it: "C:\" and "Program Files/ORBA/orba.exe"
// give "C:\Program Files\ORBA\orba.exe".
QString CheminSousDestination(const QString& destination, QStringView chemin);

// The files of an update, seen one by one: how many, how many land in Korvane's folder, and the
// first few paths of each kind, for a message.
class Atterrissage {
public:
    static constexpr qsizetype kPremiers = 5;

    explicit Atterrissage(QString dossier) : m_dossier(std::move(dossier)) {}
    void fichier(QStringView chemin);

    const QString& dossier() const { return m_dossier; }
    uint64_t fichiers() const { return m_fichiers; }
    uint64_t chezKorvane() const { return m_chezKorvane; }
    // The first files seen, in the order seen, and the first of those that land elsewhere.
    const QStringList& premiers() const { return m_premiers; }
    const QStringList& premiersAilleurs() const { return m_ailleurs; }
    // Whether the update brings Korvane anything: a file that lands in its folder.
    bool atteintKorvane() const { return m_chezKorvane > 0; }

private:
    QString m_dossier;
    uint64_t m_fichiers = 0;
    uint64_t m_chezKorvane = 0;
    QStringList m_premiers;
    QStringList m_ailleurs;
};

// Where the files of the archive read through this open file land, from its central directory,
// each path cleaned as the extraction cleans it; nothing of the directory is held. nullopt when
// the directory cannot be read (the extraction tells the archive is damaged). Raises
// RuntimeError 75 when the file cannot be read.
std::optional<Atterrissage> AtterrissageDe(const platform::files::ReadFile& archive,
                                           const QString& dossier);
