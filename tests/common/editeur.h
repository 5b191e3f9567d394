#pragma once

// The maker's key pair of a test, and what majkrv-signer writes with it. Header only: the tests
// that use it link the archive engine, whose signature format it writes.

#include "signature.h"

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>
#include <sodium.h>

struct Editeur {
    QByteArray publique; // base64, as MajKRV.ini holds it
    QByteArray secrete;  // raw

    Editeur() {
        EXPECT_GE(sodium_init(), 0);
        publique.resize(crypto_sign_PUBLICKEYBYTES);
        secrete.resize(crypto_sign_SECRETKEYBYTES);
        crypto_sign_keypair(reinterpret_cast<unsigned char*>(publique.data()),
                            reinterpret_cast<unsigned char*>(secrete.data()));
        publique = EncoderBase64(publique);
    }

    // BLAKE2b-256 of the bytes, computed here rather than by the program under test.
    static QByteArray empreinte(const QByteArray& octets) {
        QByteArray h(crypto_generichash_BYTES, Qt::Uninitialized);
        crypto_generichash(reinterpret_cast<unsigned char*>(h.data()), size_t(h.size()),
                           reinterpret_cast<const unsigned char*>(octets.constData()),
                           size_t(octets.size()), nullptr, 0);
        return h;
    }

    // The signature file of these bytes published as this version.
    QByteArray signer(const QByteArray& octets, const QString& version) const {
        return EcrireSignature({version, uint64_t(octets.size()), empreinte(octets)}, secrete);
    }
};
