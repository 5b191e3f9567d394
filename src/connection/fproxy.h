#pragma once

#include <QDialog>

// The connection settings dialog "Paramètre de connexion internet" and section "Proxy" of
// vz.ini. Opened modally from the main window's connection picture.
class fProxy : public QDialog {
    Q_OBJECT
public:
    explicit fProxy(QWidget* parent = nullptr);
    ~fProxy() override;
};

// Opens the dialog modally over the main window and returns when it is closed.
void OuvrirParametresConnexion();
