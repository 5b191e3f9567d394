/*
 * Deletes, copies, replaces and dates files named by program paths, converting each with toHost
 * before the disk is touched. Failures leave as raised error numbers, not return values.
 * RemplacerParCopie builds on CopierFichier and adds the flush and the rename that make the swap
 * whole.
 */
#include "fichiers.h"

#include "files.h"
#include "paths.h"
#include "runtime_error.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>

using namespace platform;

void SupprimerFichier(const QString& chemin) {
    const QString hote = paths::toHost(chemin);
    if (!QFileInfo(hote).isFile())
        platform::raise(err::FileNotFound);
    if (!QFile::remove(hote))
        platform::raise(err::PathFileAccess);
}

void CopierFichier(const QString& source, const QString& cible) {
    const QString de = paths::toHost(source);
    const QString vers = paths::toHost(cible);
    if (!QFileInfo(de).isFile())
        platform::raise(err::FileNotFound);
    const QDateTime date = QFileInfo(de).lastModified();
    // QFile::copy does not overwrite: an existing target makes it return false.
    if (!QFile::copy(de, vers))
        platform::raise(err::PathFileAccess);
    // A failure here raises with the copy already made; RemplacerParCopie removes it in its catch.
    if (!files::setModified(vers, date))
        platform::raise(err::PathFileAccess);
}

void RemplacerParCopie(const QString& source, const QString& cible) {
    const QString copie = cible + QStringLiteral(".copie");
    const QString hote = paths::toHost(copie);
    // What a run cut short left under that name goes first.
    if (files::entryKindOf(hote) == files::Kind::File)
        QFile::remove(hote);
    try {
        CopierFichier(source, copie);
        // The bytes go to disk before the rename, or a power cut could leave the target's name on
        // an incomplete file.
        files::flushFile(hote);
    } catch (...) {
        QFile::remove(hote);
        throw;
    }
    const QString vers = paths::toHost(cible);
    if (!files::rename(hote, vers)) {
        // Read before the remove, which could replace the last error.
        const int erreur = files::lastError();
        QFile::remove(hote);
        platform::raise(files::isDiskFull(erreur) ? err::DiskFull : err::PathFileAccess);
    }
    files::syncFolder(QFileInfo(vers).absolutePath());
}

QDateTime DateFichier(const QString& chemin) {
    const QFileInfo info(paths::toHost(chemin));
    if (!info.exists())
        platform::raise(err::FileNotFound);
    const QDateTime date = info.lastModified();
    return QDateTime::fromSecsSinceEpoch(date.toSecsSinceEpoch());
}

QString TexteDateHeure(const QDateTime& date) {
    const QLocale locale = QLocale::system();
    // The long time format is the one with seconds; its time zone part is left out.
    QString heure = locale.timeFormat(QLocale::LongFormat);
    // For example "HH:mm:ss t" becomes "HH:mm:ss ", and trimmed() below drops the space left over.
    heure.remove(QLatin1Char('t'));
    return locale.toString(date.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.toString(date.time(), heure.trimmed());
}
