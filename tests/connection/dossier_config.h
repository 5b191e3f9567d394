#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// A private user configuration folder (XDG_CONFIG_HOME) for the key file of the proxy
// password, for the life of the fixture.
class DossierConfig {
public:
    DossierConfig()
        : m_ancien(qgetenv("XDG_CONFIG_HOME")),
          m_avait(qEnvironmentVariableIsSet("XDG_CONFIG_HOME")) {
        EXPECT_TRUE(m_dossier.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dossier.path()));
    }
    ~DossierConfig() {
        if (m_avait)
            qputenv("XDG_CONFIG_HOME", m_ancien);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }
    DossierConfig(const DossierConfig&) = delete;
    DossierConfig& operator=(const DossierConfig&) = delete;

    QString chemin() const { return m_dossier.path(); }

private:
    QTemporaryDir m_dossier;
    QByteArray m_ancien;
    bool m_avait;
};
