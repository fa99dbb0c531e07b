#pragma once
#include "platform/pictureloader.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// What tells one version of a file from another: a picture decoded earlier is only shown again
// while all of these are unchanged.
struct FileStamp {
    qint64 size = -1;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;
    quint64 inode = 0;
    quint64 device = 0;

    // Of the file a path names now, symbolic links followed; invalid unless a regular file.
    static FileStamp of(const QString &path);
    bool isFile() const { return size >= 0; }
    friend bool operator==(const FileStamp &, const FileStamp &) = default;
};

// Decodes the pictures next to the one on screen on two worker threads of its own, so that a
// step finds its picture ready, and steps faster than one decode keep both cores busy. Holds at most a memory budget of decoded pictures; everything runs
// through the GUI thread's calls except the decoding itself.
class PicturePrefetcher : public QObject {
    Q_OBJECT
public:
    explicit PicturePrefetcher(qint64 budgetBytes, QObject *parent = nullptr);
    ~PicturePrefetcher() override;

    // The picture on screen is current; neighbours are decoded in this order for a view that
    // shows a picture at shown(natural). Anything else held or queued is dropped.
    void want(const QString &current, const QStringList &neighbours, const ShownSize &shown);
    // Decodes the picture at index in the folder's listing, about to be shown, ahead of
    // everything else and outside the budget; the folder is listed on the worker too.
    void wantFirst(const QString &folder, int index, const ShownSize &shown);
    // Decodes the picture on screen again, ahead of everything else, with detail enough to be
    // shown at atLeast (for a zoom, the keep-size mode or a larger window).
    void wantDetail(const QString &path, QSize atLeast);
    // A picture decoded from the file as stamp describes it, with enough detail for shown. A
    // decode of it under way is waited for; one still queued is dropped, since decoding it here
    // is no slower. Null when there is none.
    LoadedPicture take(const QString &path, const FileStamp &stamp, const ShownSize &shown, bool wait = true);
    // Holds a picture decoded on the GUI thread, for a later take (shared, not copied).
    void keep(const QString &path, const FileStamp &stamp, const LoadedPicture &picture);
    // Nothing queued, nothing being decoded and no news on its way to the GUI thread.
    bool idle() const;
    qint64 heldBytes() const;

signals:
    // A background decode of path has finished (or failed).
    void decoded(const QString &path);

private:
    struct Job {
        QString path;
        QString folder; // with index: the path is found by listing the folder first
        int index = -1;
        ShownSize shown; // empty: natural size
        bool forScreen = false; // asked for by the view: first in line, outside the budget
        QSize atLeast;          // ... to be shown at this size
        enum State { Queued, Running, Done } state = Queued;
        bool dropped = false;
        LoadedPicture picture;
        FileStamp stamp;
    };
    using JobPtr = std::shared_ptr<Job>;

    void work();
    qint64 heldLocked(const Job *except) const;
    void forgetLocked(const JobPtr &job);

    const qint64 m_budget;
    QString m_current;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;     // the worker: a job or the end
    std::condition_variable m_finished; // take(): a job done
    std::deque<JobPtr> m_jobs;          // queued in order, then running and done ones
    int m_pendingNews = 0;
    bool m_stop = false;
    std::vector<std::thread> m_workers;
};
