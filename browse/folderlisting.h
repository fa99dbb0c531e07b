#pragma once
#include <QString>
#include <QStringList>

#include <memory>

// A folder's pictures listed on a thread of its own, ordered as the list shows them. At start the
// window and the decode of the first picture share one listing, which runs while the window is
// built.
class FolderListing {
public:
    static std::shared_ptr<const FolderListing> start(const QString &folder);
    ~FolderListing();

    const QString &folder() const { return m_folder; }
    // The names, once the listing has ended.
    QStringList names() const;

private:
    struct Result;
    explicit FolderListing(const QString &folder);
    QString m_folder;
    std::shared_ptr<Result> m_result;
};
