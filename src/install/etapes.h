#pragma once

#include <QString>

// The main window's side of the installation steps.

// Adds a line to the main window's journal.
void AjouterAuJournal(const QString& ligne);
// Lets pending window events run once, so that the window repaints after a journal line.
void LaisserPasser();
