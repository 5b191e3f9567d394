#pragma once

#include <QString>
#include <cstdint>

// Shows a notice or a question in the notice box fBox and returns the index of the button that
// ended it (2 when closed by the system close command, 0 when not shown or not waited for).
// Every message of the program goes through here; each call is written to the run log.
int16_t TibBox(QString Texte, QString CleMemoire = {}, QString TitreBoite = {},
               QString Bouton0 = {}, QString Bouton1 = {}, QString Bouton2 = {},
               int16_t AvecCase = 0);
