#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

// What the journal shows while the update downloads and extracts.

// "12,3 / 27,0 Mo – 4,1 Mo/s – 4 s": the amount received out of the whole, the speed and the
// time left, in French formats (1 Mo = 1,048,576 bytes, decimal comma), short enough for the
// journal's width. Without a known size, the amount and the speed only; without a speed yet or
// once everything has come, no time left.
QString TexteTelechargement(qint64 recus, qint64 total, double octetsParSeconde);
// "Décompression : 1 234 fichiers sur 20 000", "Décompression : 1 fichier sur 1".
QString TexteDecompression(qint64 faits, qint64 total);

// "Mise à jour partielle : 12 fichiers", "sur 300, soit 3,1 Mo sur 290,0 Mo": the files an
// update by ranges fetches out of the archive's, and the bytes, in the amounts of the download
// line; two lines, each short enough for the journal's width.
QStringList LignesMajPartielle(qint64 fichiers, qint64 total, qint64 octets, qint64 octetsArchive);

// The speed of a transfer over its last few seconds, from (time, bytes) samples, and its
// average since it started.
class Debit {
public:
    // The transfer starts: no byte yet at this time.
    void commencer(qint64 ms);
    // A sample: milliseconds since any fixed origin, and the bytes received so far.
    void noter(qint64 ms, qint64 octets);
    // Bytes a second over the samples of the last window; 0 before two samples.
    double octetsParSeconde() const;
    // Bytes a second from the start to the last sample; 0 before both are known.
    double moyenne() const;

private:
    static constexpr int kEchantillons = 16;
    static constexpr qint64 kFenetreMs = 3000;
    qint64 m_ms[kEchantillons] = {};
    qint64 m_octets[kEchantillons] = {};
    int m_nombre = 0;
    int m_suivant = 0;
    qint64 m_debutMs = 0;
    bool m_commence = false;
};
