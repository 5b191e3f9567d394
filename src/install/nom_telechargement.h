#pragma once

#include <QString>

// The name of the download file in the temporary folder for an update address: the text after
// its last "=", else the last segment of its path, else "majkrv.zip". Always one plain file
// name: separators, a leading dot and characters Windows refuses in names are taken out, so the
// name can never lead out of the temporary folder.
QString NomFichierTelechargement(const QString& adresse);
