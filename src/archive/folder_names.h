#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <optional>
#include <vector>

// The names of a folder as the disk spells them: one block, in case-insensitive order, looked
// up by halving. For a Windows drive seen through a case-sensitive file system, where an entry
// names a file whatever the case of its letters.
class FolderNames {
public:
    FolderNames() = default;
    explicit FolderNames(const QStringList& names);
    // Every name in the folder (host path), hidden and system ones too; none when it cannot
    // be read.
    static FolderNames of(const QString& hostFolder);

    // The folder's spelling of a name that differs from this one at most by case.
    std::optional<QStringView> find(QStringView name) const;

private:
    QStringView nameAt(uint32_t start) const;

    QString m_text;
    std::vector<uint32_t> m_starts;
};
