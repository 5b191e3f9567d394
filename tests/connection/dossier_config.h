#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// A private user configuration folder for the key file of the proxy password, for the life of
// the fixture: XDG_CONFIG_HOME names it on Linux, LOCALAPPDATA on Windows.
class DossierConfig {
public:
    DossierConfig()
        : m_ancien(qgetenv(variable())), m_avait(qEnvironmentVariableIsSet(variable())) {
        EXPECT_TRUE(m_dossier.isValid());
        qputenv(variable(), QFile::encodeName(m_dossier.path()));
    }
    ~DossierConfig() {
        if (m_avait)
            qputenv(variable(), m_ancien);
        else
            qunsetenv(variable());
    }
    DossierConfig(const DossierConfig&) = delete;
    DossierConfig& operator=(const DossierConfig&) = delete;

    QString chemin() const { return m_dossier.path(); }

private:
    static const char* variable() {
        return QSysInfo::productType() == QLatin1String("windows") ? "LOCALAPPDATA"
                                                                   : "XDG_CONFIG_HOME";
    }
    QTemporaryDir m_dossier;
    QByteArray m_ancien;
    bool m_avait;
};
