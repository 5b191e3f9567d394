/*
 * Keeps the progress lines in a list widget and copies them to the run log, where a line changed
 * in place is written only once it is finished.
 */
#include "journal.h"

#include "runlog.h"

#include <QListWidget>

Journal::Journal(QListWidget* liste) : m_liste(liste) {}

void Journal::ajouter(const QString& ligne) {
    // Closes the progress line first, so the log keeps the order of the list.
    terminerProgression();
    m_liste->addItem(ligne);
    m_liste->scrollToBottom();
    platform::runlog::write(QStringLiteral("journal"), {{"ligne", ligne}});
}

void Journal::progression(const QString& ligne) {
    if (!m_progression) {
        m_liste->addItem(ligne);
        m_progression = m_liste->item(m_liste->count() - 1);
    } else {
        m_progression->setText(ligne);
    }
    m_liste->scrollToBottom();
}

void Journal::terminerProgression() {
    if (!m_progression)
        return;
    platform::runlog::write(QStringLiteral("journal"), {{"ligne", m_progression->text()}});
    // The item stays in the list; only later changes to it stop.
    m_progression = nullptr;
}

void Journal::montrerDerniere() {
    const int dernier = m_liste->count() - 1;
    if (dernier < 0)
        return;
    m_liste->setCurrentRow(dernier);
    m_liste->scrollToItem(m_liste->item(dernier));
}

void Journal::effacer() {
    // Must precede clear, which deletes the item m_progression points to.
    terminerProgression();
    m_liste->clear();
}

void Journal::deselectionner() {
    m_liste->clearSelection();
    // Clearing the selection alone would leave a current row.
    m_liste->setCurrentItem(nullptr, QItemSelectionModel::Clear);
}

QStringList Journal::lignes() const {
    QStringList lignes;
    for (int i = 0; i < m_liste->count(); ++i)
        lignes << m_liste->item(i)->text();
    return lignes;
}

int Journal::selection() const {
    const auto choisis = m_liste->selectedItems();
    return choisis.isEmpty() ? -1 : m_liste->row(choisis.first());
}
