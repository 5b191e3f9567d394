#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QTemporaryDir;

// All-or-nothing installation of extracted files. Files are first written into a staging
// folder inside the destination (same file system, so that moving them in is a rename); only
// when every one is good are they moved into place. A file that cannot be replaced puts back
// every file already replaced and removes every file and folder already added.
class StagedInstall {
public:
    // Creates the staging folder under the destination (host path of an existing folder).
    // Raises RuntimeError 76 when the destination does not exist, 75 when it is not writable.
    explicit StagedInstall(const QString& destinationHost);
    ~StagedInstall();
    StagedInstall(const StagedInstall&) = delete;
    StagedInstall& operator=(const StagedInstall&) = delete;

    // Where the n-th staged file is to be written (any order, from any thread).
    QString stagingFile(size_t n) const;
    // The staging folder itself.
    QString stagingFolder() const;

    // Adds to the plan, in order: a folder, or the staged file n for the relative path. A new
    // file gets unixMode when given, else 0644; a replaced one keeps the old file's mode.
    void addFolder(const QString& relativePath);
    void addFile(const QString& relativePath, size_t n, std::optional<uint32_t> unixMode);

    // Moves everything into place. Returns zipresult::Ok, or FileAccess after putting the
    // destination back as it was.
    int16_t commit();

private:
    struct Step;
    struct Done;

    QString m_destination;
    std::unique_ptr<QTemporaryDir> m_staging;
    std::vector<Step> m_plan;
    std::vector<Done> m_done;
    QStringList m_createdFolders;
    bool m_keepStaging = false;

    // Names of a folder of the destination by their case-folded form, read once per commit and
    // kept up to date as files and folders are placed, so that placing n new files lists each
    // folder once rather than n times.
    QHash<QString, QHash<QString, QString>> m_names;
    const QHash<QString, QString>& namesIn(const QString& folder);
    void noteCreated(const QString& target);

    // Within one commit: each folder of the plan resolved once, and the folders known to exist.
    QHash<QString, QString> m_resolved;
    QSet<QString> m_folders;
    QString resolvedFolder(const QString& relativeFolder);
    QString resolve(const QString& folder, const QString& part);

    QString targetFor(const QString& relativePath);
    bool makeParents(const QString& target);
    bool place(const Step& step, size_t ordinal);
    void rollback();
};
