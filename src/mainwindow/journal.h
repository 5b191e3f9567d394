#pragma once

#include <QString>
#include <QStringList>

class QListWidget;
class QListWidgetItem;

// The journal of progress lines, the main window's list List1. Every line added is also written
// to the run log. The newest line is always scrolled into view; which line is selected changes
// only when the program says so.
class Journal {
public:
    explicit Journal(QListWidget* liste);

    // Adds a line at the end without moving the selection.
    void ajouter(const QString& ligne);
    // The line of a step in progress: added at the end the first time, then changed in place
    // until another line is added (its last text then goes to the run log).
    void progression(const QString& ligne);
    // Selects the last line, which scrolls it into view.
    void montrerDerniere();
    void effacer();
    void deselectionner();

    QStringList lignes() const;
    int selection() const; // index of the selected line, -1 for none

private:
    QListWidget* m_liste;
    QListWidgetItem* m_progression = nullptr;

    void terminerProgression();
};
