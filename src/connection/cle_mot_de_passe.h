#pragma once

#include <QByteArray>
#include <QString>

#include <sodium.h>

#include <optional>

// Where the proxy password's key is kept, each system its own way: a file of the user's alone
// on Linux (linux/), the key as the system protects it for the user on
// Windows (windows/). Internal to the connection settings.

constexpr qsizetype kTailleCle = crypto_secretbox_KEYBYTES;

// The kept key; nullopt when none is kept or the one kept cannot be trusted or read.
std::optional<QByteArray> lireCle();

// The key to protect a password with: the kept one, or a new random one kept from now on (what
// stood in its place replaced). Raises platform::RuntimeError when it cannot be kept.
QByteArray cleAUtiliser();

// Raises the error of a key that cannot be kept, with what failed.
[[noreturn]] void echecCle(const QString& detail);
