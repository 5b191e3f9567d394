#pragma once

#include <QString>
#include <QStringList>

class QListWidget;

// The journal of progress lines, the main window's list List1. Every line added is also written
// to the run log.
class Journal {
public:
    explicit Journal(QListWidget* liste);

    // Adds a line at the end without moving the selection.
    void ajouter(const QString& ligne);
    // Selects the last line, which scrolls it into view.
    void montrerDerniere();
    void effacer();
    void deselectionner();

    QStringList lignes() const;
    int selection() const; // index of the selected line, -1 for none

private:
    QListWidget* m_liste;
};
