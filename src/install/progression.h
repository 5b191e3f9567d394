#pragma once

#include <QString>

#include <cstdint>

// What the journal and the progress bar show while the update downloads and extracts.

// The bar during the download: from the "Connecté" step (59) to the top of "Chargement" (91),
// in proportion to the bytes received; 59 while the size is unknown.
int ValeurTelechargement(qint64 recus, qint64 total);
// The bar during the extraction: from 91 to 100, in proportion to the files written.
int ValeurDecompression(qint64 faits, qint64 total);

// "12,3 Mo sur 27,0 Mo – 4,1 Mo/s – encore 4 s": the amount received, the speed and the time
// left, in French formats (1 Mo = 1,048,576 bytes, decimal comma). Without a known size, the
// amount and the speed only; without a speed yet, no time left.
QString TexteTelechargement(qint64 recus, qint64 total, double octetsParSeconde);
// "Décompression : 1 234 fichiers sur 20 000".
QString TexteDecompression(qint64 faits, qint64 total);

// The speed of a transfer over its last few seconds, from (time, bytes) samples.
class Debit {
public:
    // A sample: milliseconds since any fixed origin, and the bytes received so far.
    void noter(qint64 ms, qint64 octets);
    // Bytes a second over the samples of the last window; 0 before two samples.
    double octetsParSeconde() const;

private:
    static constexpr int kEchantillons = 16;
    static constexpr qint64 kFenetreMs = 3000;
    qint64 m_ms[kEchantillons] = {};
    qint64 m_octets[kEchantillons] = {};
    int m_nombre = 0;
    int m_suivant = 0;
};
