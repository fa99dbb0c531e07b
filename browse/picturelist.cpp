#include "browse/picturelist.h"
#include "browse/folderrules.h"
#include "platform/picturekinds.h"
#include "platform/nativepath.h"

#include <QMouseEvent>
#include <QThreadPool>
#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <vector>

int PictureListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant PictureListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return m_names.at(index.row());
    case Qt::CheckStateRole:
        return m_ticks[size_t(index.row())] ? Qt::Checked : Qt::Unchecked;
    default:
        return {};
    }
}

bool PictureListModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::CheckStateRole || !index.isValid() || index.row() >= count())
        return false;
    setTicked(index.row(), value.value<Qt::CheckState>() == Qt::Checked);
    return true;
}

Qt::ItemFlags PictureListModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemNeverHasChildren;
}

void PictureListModel::setTicked(int row, bool ticked)
{
    if (row < 0 || row >= count() || bool(m_ticks[size_t(row)]) == ticked)
        return;
    m_ticks[size_t(row)] = ticked;
    const QModelIndex i = index(row);
    emit dataChanged(i, i, {Qt::CheckStateRole});
}

void PictureListModel::reset(QStringList names)
{
    beginResetModel();
    QStringList old = std::exchange(m_names, std::move(names));
    m_ticks.assign(size_t(m_names.size()), 1);
    endResetModel();
    // Freeing 100,000 names takes a while; another thread does it while the new list is shown.
    if (old.size() > 1000)
        QThreadPool::globalInstance()->start([old = std::move(old)] {});
}

CheckListView::CheckListView(QWidget *parent) : QListView(parent)
{
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
}

void CheckListView::selectByProgram(int row)
{
    m_programSelecting = true;
    const QModelIndex i = model() ? model()->index(row, 0) : QModelIndex();
    setCurrentIndex(i);
    if (i.isValid())
        scrollTo(i);
    m_programSelecting = false;
}

int CheckListView::selectedRow() const
{
    const QModelIndexList rows = selectionModel() ? selectionModel()->selectedIndexes() : QModelIndexList();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void CheckListView::selectionChanged(const QItemSelection &selected, const QItemSelection &deselected)
{
    QListView::selectionChanged(selected, deselected);
    // On a mouse press the view moves the current row before it selects it, so only the
    // selection itself tells which row the user picked.
    if (!m_programSelecting && !selected.isEmpty())
        emit userSelected(selected.indexes().first().row());
}

void CheckListView::mousePressEvent(QMouseEvent *event)
{
    QListView::mousePressEvent(event);
    // A press on a tick box is taken by the tick and selects nothing; the row it belongs to
    // is selected once the click is complete and the tick has changed.
    m_tickPressed = QPersistentModelIndex();
    if (event->button() != Qt::LeftButton || event->modifiers() != Qt::NoModifier || !selectionModel())
        return;
    const QModelIndex row = indexAt(event->position().toPoint());
    if (row.isValid() && !selectionModel()->isSelected(row))
        m_tickPressed = row;
}

void CheckListView::mouseReleaseEvent(QMouseEvent *event)
{
    QListView::mouseReleaseEvent(event);
    const QModelIndex row = std::exchange(m_tickPressed, QPersistentModelIndex());
    if (row.isValid() && row == indexAt(event->position().toPoint()) && selectionModel()
        && !selectionModel()->isSelected(row))
        selectionModel()->setCurrentIndex(row, QItemSelectionModel::ClearAndSelect);
}

int naturalCompare(QStringView a, QStringView b)
{
    auto isDigit = [](QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; };
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            // Compare digit runs by value: skip leading zeros, then the longer run is larger.
            qsizetype si = i, sj = j;
            while (si < a.size() && a[si] == u'0') ++si;
            while (sj < b.size() && b[sj] == u'0') ++sj;
            qsizetype ei = si, ej = sj;
            while (ei < a.size() && isDigit(a[ei])) ++ei;
            while (ej < b.size() && isDigit(b[ej])) ++ej;
            if (ei - si != ej - sj)
                return ei - si < ej - sj ? -1 : 1;
            for (qsizetype k = 0; k < ei - si; ++k)
                if (a[si + k] != b[sj + k])
                    return a[si + k] < b[sj + k] ? -1 : 1;
            i = ei;
            j = ej;
            continue;
        }
        const QChar ca = a[i].toCaseFolded(), cb = b[j].toCaseFolded();
        if (ca != cb)
            return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

namespace {

template <class Out>
void appendNaturalKey(QStringView name, Out &key)
{
    auto isDigit = [](QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; };
    qsizetype i = 0;
    while (i < name.size()) {
        if (!isDigit(name[i])) {
            // ASCII folds to lower case; only other letters need the Unicode tables.
            const char16_t c = name[i].unicode();
            key.push_back(c < 0x80 ? (c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c) : name[i].toCaseFolded().unicode());
            ++i;
            continue;
        }
        qsizetype start = i;
        while (start < name.size() && name[start] == u'0')
            ++start;
        qsizetype end = start;
        while (end < name.size() && isDigit(name[end]))
            ++end;
        // Any digit compares with a non-digit the same way, so '0' stands for the run there;
        // between two runs the length decides first, then the digits.
        key.push_back(u'0');
        key.push_back(char16_t(end - start));
        for (qsizetype k = start; k < end; ++k)
            key.push_back(name[k].unicode());
        i = end;
    }
}

} // namespace

QString naturalSortKey(QStringView name)
{
    std::vector<char16_t> key;
    appendNaturalKey(name, key);
    return QString(reinterpret_cast<const QChar *>(key.data()), qsizetype(key.size()));
}

namespace {

// The picture extensions are ASCII, so the name's bytes can be tested before it is decoded.
bool hasPictureExtension(const char *name)
{
    const char *dot = std::strrchr(name, '.');
    if (!dot)
        return false;
    char lower[6];
    size_t n = 0;
    for (const char *c = dot + 1; *c; ++c) {
        if (n == sizeof lower - 1)
            return false;
        lower[n++] = char(*c >= 'A' && *c <= 'Z' ? *c + ('a' - 'A') : *c);
    }
    lower[n] = 0;
    return pictureKind(lower) != nullptr;
}

} // namespace

QStringList listPictureFiles(const QString &folder)
{
    const QByteArray folderBytes = NativePath::encode(folder);
    DIR *dir = ::opendir(folderBytes.constData());
    if (!dir)
        return {};
    const QByteArray base = folderBytes + '/';
    // Keys side by side in one buffer: 100,000 separate strings would cost as much to allocate
    // and free as the sort itself.
    std::vector<char16_t> keys;
    struct Entry {
        size_t keyStart;
        size_t keyLength;
        QString name;
    };
    std::vector<Entry> entries;
    entries.reserve(1024);
    keys.reserve(16 * 1024);
    while (const dirent *e = ::readdir(dir)) {
        // The extension first: it rules out most entries without asking the file system.
        if (!hasPictureExtension(e->d_name))
            continue;
        // Kept byte for byte, so that a name that is no UTF-8 is found again when shown.
        const QString name = NativePath::decode(e->d_name);
        if (!FolderRules::isPictureName(name))
            continue;
        // Folders do not count, links to folders neither; anything else does, as a file
        // (a broken link, a pipe). Only where the listing cannot tell is the entry looked up.
        if (e->d_type == DT_DIR)
            continue;
        if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
            struct stat st {};
            if (::stat((base + e->d_name).constData(), &st) == 0 && S_ISDIR(st.st_mode))
                continue;
        }
        const size_t start = keys.size();
        appendNaturalKey(name, keys);
        entries.push_back({start, keys.size() - start, name});
    }
    ::closedir(dir);
    const char16_t *pool = keys.data();
    std::sort(entries.begin(), entries.end(), [pool](const Entry &a, const Entry &b) {
        const int c = QStringView(pool + a.keyStart, qsizetype(a.keyLength))
                          .compare(QStringView(pool + b.keyStart, qsizetype(b.keyLength)));
        return c != 0 ? c < 0 : a.name < b.name;
    });
    QStringList names;
    names.reserve(qsizetype(entries.size()));
    for (Entry &e : entries)
        names.append(std::move(e.name));
    return names;
}
