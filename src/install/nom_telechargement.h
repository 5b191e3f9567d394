#pragma once

#include <QString>

class VueMaj;

// The name of the download file in the temporary folder for an update address: the text after
// its last "=", else the last segment of its path, else "majkrv.zip". Always one plain file
// name: separators, a leading dot and characters Windows refuses in names are taken out, so the
// name can never lead out of the temporary folder.
// An address that is a path of no existing file is told on the view (see ApresDernier).
QString NomFichierTelechargement(VueMaj& vue, const QString& adresse);
