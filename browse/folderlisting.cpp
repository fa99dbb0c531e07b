/*
 * Reads a folder's picture names on a detached thread and hands them, through a mutex-guarded
 * result, to callers that block until they are there.
 */
#include "browse/folderlisting.h"
#include "browse/picturelist.h"

#include <condition_variable>
#include <mutex>
#include <thread>

struct FolderListing::Result {
    std::mutex mutex;
    std::condition_variable ready;
    bool done = false;
    QStringList names;
};

FolderListing::FolderListing(const QString &folder) : m_folder(folder), m_result(std::make_shared<Result>()) {}

// Nothing waits for the thread: a listing nobody wants any more ends on its own.
FolderListing::~FolderListing() = default;

std::shared_ptr<const FolderListing> FolderListing::start(const QString &folder)
{
    // The constructor is private, which std::make_shared could not call.
    std::shared_ptr<FolderListing> listing(new FolderListing(folder));
    // The thread co-owns the result, not the listing, so it can still store its names after the
    // listing is destroyed.
    std::thread([result = listing->m_result, folder] {
        QStringList names = listPictureFiles(folder);
        const std::lock_guard lock(result->mutex);
        result->names = std::move(names);
        result->done = true;
        result->ready.notify_all();
    }).detach();
    return listing;
}

QStringList FolderListing::names() const
{
    std::unique_lock lock(m_result->mutex);
    // Returns at once when done is already set, so a late or repeated call needs no new
    // notification.
    m_result->ready.wait(lock, [this] { return m_result->done; });
    return m_result->names;
}
