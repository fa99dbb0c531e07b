#pragma once
#include <QAbstractListModel>
#include <QListView>
#include <QStringList>
#include <vector>

// The picture list: file names in listing order, each with a tick.
class PictureListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    // Asked once per row whenever the list lays out 100,000 rows: no more checks than a flat
    // list needs.
    QModelIndex index(int row, int column = 0, const QModelIndex &parent = {}) const override
    {
        return row >= 0 && row < count() && column == 0 && !parent.isValid() ? createIndex(row, 0) : QModelIndex();
    }
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    int count() const { return int(m_names.size()); }
    const QString &name(int row) const { return m_names.at(row); }
    bool ticked(int row) const { return row >= 0 && row < count() && m_ticks[size_t(row)]; }
    void setTicked(int row, bool ticked);
    // Replaces every entry at once, all ticked.
    void reset(QStringList names);

private:
    QStringList m_names;
    std::vector<char> m_ticks;
};

// A check list whose selection by the program runs no handler; a selection by the user
// emits userSelected.
class CheckListView : public QListView {
    Q_OBJECT
public:
    explicit CheckListView(QWidget *parent = nullptr);
    // Selects and scrolls to the row without emitting userSelected.
    void selectByProgram(int row);
    int selectedRow() const;

signals:
    void userSelected(int row);

protected:
    void selectionChanged(const QItemSelection &selected, const QItemSelection &deselected) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    bool m_programSelecting = false;
    bool m_scrollWhenShown = false;
    QPersistentModelIndex m_tickPressed;
};

// Natural order with case ignored: "img2" before "img10". 0 for names that differ only in case.
int naturalCompare(QStringView a, QStringView b);

// A key whose plain (ordinal) comparison orders names as naturalCompare does: each unit case
// folded, each run of digits as a digit, its length without leading zeros, then those digits.
// Computed once per name, it makes sorting a large folder cheap.
QString naturalSortKey(QStringView name);

// Orders names as the list shows them: natural order, case ignored, exact comparison as
// tie-breaker.
void sortNaturally(QStringList &names);

// Lists a folder's picture files in the order a file manager shows: natural order, case
// ignored, exact comparison as tie-breaker. Hidden and system files count; folders do not.
QStringList listPictureFiles(const QString &folder);
