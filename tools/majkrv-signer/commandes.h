#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The commands of majkrv-signer, each in its own file; each returns the exit status.
namespace signataire {

int keygen(const QString& dossier);
int sign(const QString& archive, const QString& version, const QString& cheminCle);
int verify(const QString& archive, const QString& cheminCle, const std::optional<QString>& version);

} // namespace signataire
