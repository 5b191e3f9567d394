#pragma once

#include <QByteArray>
#include <QString>

// The maker's public key in the program settings file MajKRV.ini, section "Authenticite", key
// "ClePublique": base64 of the 32 key bytes. When it is set, only archives signed with the
// matching secret key are installed.
namespace reglages {

// The key text as written, trimmed; empty when none is set. `fichier` is the settings file to
// read, MajKRV.ini beside the program unless told.
QByteArray ClePublique();
QByteArray ClePublique(const QString& fichier);

} // namespace reglages
