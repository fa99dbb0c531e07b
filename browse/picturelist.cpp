#include "browse/picturelist.h"
#include "browse/folderrules.h"
#include "platform/nativepath.h"

#include <QMouseEvent>
#include <QThreadPool>
#include <algorithm>
#include <cstring>
#include <limits>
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
    // Scrolling lays out every row, which a hidden list of 100,000 names need not pay for yet.
    // A list that will show with its window scrolls now, while the window is laid out.
    const bool shown = isVisibleTo(window());
    m_scrollWhenShown = i.isValid() && !shown;
    if (i.isValid() && shown)
        scrollTo(i);
    m_programSelecting = false;
}

void CheckListView::showEvent(QShowEvent *event)
{
    QListView::showEvent(event);
    if (std::exchange(m_scrollWhenShown, false) && currentIndex().isValid())
        scrollTo(currentIndex());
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

// Small, as a folder of a million names holds a million of them while it is ordered.
struct Keyed {
    size_t start; // in the pool of keys
    quint32 length;
    quint32 index; // into the names
};

struct Keys {
    const char16_t *pool;
    const QStringList &names;

    // The key unit at depth, one higher than stored so that 0 marks the end of a key.
    char32_t unitAt(const Keyed &k, quint32 depth) const
    {
        return depth < k.length ? char32_t(pool[k.start + depth]) + 1 : 0;
    }
};

// Orders keys that agree on their first depth units; equal keys by the names themselves.
bool keyedBefore(const Keyed &a, const Keyed &b, quint32 depth, const Keys &keys)
{
    for (;; ++depth) {
        const char32_t ua = keys.unitAt(a, depth), ub = keys.unitAt(b, depth);
        if (ua != ub)
            return ua < ub;
        if (ua == 0)
            return keys.names.at(a.index) < keys.names.at(b.index);
    }
}

// Three-way radix quicksort: names in a folder share long beginnings ("IMG_1234"), and this
// compares two keys only from the unit where their group differs, where a comparison sort
// goes over the shared beginning again at every comparison. An explicit stack keeps crafted
// names from recursing deep.
void sortKeyed(std::vector<Keyed> &all, const Keys &keys)
{
    struct Range {
        size_t lo, hi;
        quint32 depth;
    };
    std::vector<Range> todo{{0, all.size(), 0}};
    while (!todo.empty()) {
        const auto [lo, hi, depth] = todo.back();
        todo.pop_back();
        if (hi - lo < 12) {
            std::sort(all.begin() + qsizetype(lo), all.begin() + qsizetype(hi),
                      [&, depth = depth](const Keyed &a, const Keyed &b) { return keyedBefore(a, b, depth, keys); });
            continue;
        }
        const char32_t a = keys.unitAt(all[lo], depth), b = keys.unitAt(all[lo + (hi - lo) / 2], depth),
                       c = keys.unitAt(all[hi - 1], depth);
        const char32_t pivot = std::max(std::min(a, b), std::min(std::max(a, b), c));
        // all[lo, lt) below the pivot, [lt, i) equal, (gt, hi) above.
        size_t lt = lo, i = lo, gt = hi;
        while (i < gt) {
            const char32_t u = keys.unitAt(all[i], depth);
            if (u < pivot)
                std::swap(all[lt++], all[i++]);
            else if (u > pivot)
                std::swap(all[i], all[--gt]);
            else
                ++i;
        }
        if (lt - lo > 1)
            todo.push_back({lo, lt, depth});
        if (hi - gt > 1)
            todo.push_back({gt, hi, depth});
        if (gt - lt > 1) {
            if (pivot != 0)
                todo.push_back({lt, gt, depth + 1});
            else
                std::sort(all.begin() + qsizetype(lt), all.begin() + qsizetype(gt),
                          [&](const Keyed &x, const Keyed &y) { return keys.names.at(x.index) < keys.names.at(y.index); });
        }
    }
}

// Puts every name where the order says, in place: a second list of a million names would
// raise the peak memory by as much.
void applyOrder(QStringList &names, std::vector<Keyed> &order)
{
    constexpr quint32 placed = std::numeric_limits<quint32>::max();
    for (size_t i = 0; i < order.size(); ++i) {
        if (order[i].index == placed || order[i].index == i)
            continue;
        QString held = std::move(names[qsizetype(i)]);
        size_t to = i;
        for (;;) {
            const quint32 from = std::exchange(order[to].index, placed);
            if (from == i) {
                names[qsizetype(to)] = std::move(held);
                break;
            }
            names[qsizetype(to)] = std::move(names[qsizetype(from)]);
            to = from;
        }
    }
}

} // namespace

void sortNaturally(QStringList &names)
{
    // Keys side by side in one buffer: 100,000 separate strings would cost as much to allocate
    // and free as the sort itself.
    std::vector<char16_t> pool;
    pool.reserve(size_t(names.size()) * 16);
    std::vector<Keyed> order;
    order.reserve(size_t(names.size()));
    for (const QString &name : std::as_const(names)) {
        const size_t start = pool.size();
        appendNaturalKey(name, pool);
        order.push_back({start, quint32(pool.size() - start), quint32(order.size())});
    }
    sortKeyed(order, Keys{pool.data(), names});
    applyOrder(names, order);
}

QStringList listPictureFiles(const QString &folder)
{
    const QByteArray folderBytes = NativePath::encode(folder);
    DIR *dir = ::opendir(folderBytes.constData());
    if (!dir)
        return {};
    const QByteArray base = folderBytes + '/';
    QStringList names;
    while (const dirent *e = ::readdir(dir)) {
        // The extension first: it rules out most entries without asking the file system. It is
        // ASCII, so the bytes tell as surely as the decoded name would.
        if (!FolderRules::isPictureName(e->d_name))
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
        // Kept byte for byte, so that a name that is no UTF-8 is found again when shown.
        names.append(NativePath::decode(e->d_name));
    }
    ::closedir(dir);
    sortNaturally(names);
    return names;
}
