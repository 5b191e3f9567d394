#pragma once

#include <QString>

// The proxy password of key "txt-3" of section "Proxy".
//
// It is stored as "sb1:" + base64(nonce + ciphertext), a libsodium crypto_secretbox under a
// random key kept in a per-user key file, so that vz.ini, which travels with the program folder,
// never holds the password in clear. On Linux the file holds the key (mode 0600, in a folder of
// mode 0700) and is used only when it is a regular file of the user that no group and no other
// user can reach; otherwise the stored password reads as empty, and the next save makes a new
// key. On Windows it holds the key as the system protects it for the current user
// (CryptProtectData), which no other user can turn back into the key. Older files hold it
// scrambled by Brouiller; such values are still read.

// Scrambles or unscrambles: each Windows-1252 byte XOR one fixed mask. Same length; applied
// twice it gives the text back.
QString Brouiller(const QString& texte);

// The stored form of a clear password; "" for an empty one. Creates the key file on first use
// (and replaces one that holds no valid key, or that others could reach). Raises
// platform::RuntimeError when the key file cannot be written.
QString ProtegerMotDePasse(const QString& clair);

// The clear password of a stored value: a protected value is unprotected, any other non-empty
// value is unscrambled. "" when a protected value cannot be unprotected (key file lost or
// damaged, value damaged): never garbage.
QString LireMotDePasse(const QString& stocke);

// The longest password, in UTF-16 units, whose protected form fits in the 254 characters an
// INI read gives back.
constexpr int LongueurMaxMotDePasse = 48;

// Host path of the key file: $XDG_CONFIG_HOME (or ~/.config) on Linux, %LOCALAPPDATA% on
// Windows, followed by "/MajKRV/cle-mot-de-passe".
QString cheminFichierCle();
