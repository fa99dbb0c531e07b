#pragma once
#include <QIcon>
#include <QList>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class QAction;

// What the names of a recent-items list are.
enum TItemtype : quint8 {
    itFil,       // file paths
    itBibliotek, // folder paths
    itAndet,     // any other text
};

// Column break kinds that a menu entry can carry.
enum TMenuBreak : quint8 {
    mbNone,
    mbBreak,
    mbBarBreak,
};

struct TReopenRec {
    QString Caption;
    QString Filnavn;
    friend bool operator==(const TReopenRec &, const TReopenRec &) = default;
};

using TReopen = QList<TReopenRec>;

// Sender is the item entry chosen; Filnavn the item's name, empty when the item no longer exists.
using TOnKlik = std::function<void(QAction *Sender, const QString &Filnavn)>;

// Whether the entry numbered n (a record's position, or the number of item entries for the
// separator and clear-list entries) starts a new menu column, given how many entries the menu
// holds before it is inserted.
bool startsMenuColumn(int n, int breakNr, int entriesBefore);

// A short list of recently used items, newest first, stored in an item file of its own and
// shown as entries of a menu.
//
// Usage: set the properties, setItemfile() and HentReopenFiler() at start; InsertItem() as
// items are used; MakeMenu() each time the menu is about to show; GemReopenFiler() at close.
// No setter rebuilds the menu or writes the file.
class TReopenFiler : public QObject {
    Q_OBJECT

public:
    // However large a count an item file claims, the list never holds more records than this,
    // so a damaged file cannot make it allocate without bound.
    static constexpr int MaxAntal = 10000;

    explicit TReopenFiler(QObject *AOwner = nullptr);
    ~TReopenFiler() override;

    void MakeMenu();
    void InsertItem(const QString &FNavn, const QString &MenuCaption);

    // Three removals told apart by the parameter's type: a QString is a name, a plain
    // zero-terminated UTF-16 text (u"..." or a char16_t pointer; null is the empty text) is a
    // caption, an integer is a position. Each removes at most one record.
    void DeleteItem(const QString &FNavn);
    void DeleteItem(const char16_t *CapNavn);
    void DeleteItem(int Index);

    void DeleteAllItems();
    void GemReopenFiler();
    // Raises the first failure of reading (file, count line, missing line), leaving the list as
    // far as the reading got.
    void HentReopenFiler();
    // Reads leniently: the first failure's message goes to *problem (when given and still empty)
    // instead of being raised, and the list keeps the complete records read before the damage;
    // a damaged maximum keeps the value the component had, so the list is not disabled for good.
    void HentReopenFiler(QString *problem);
    QString GetCaption(int Index) const;
    void DeleteItemFile();

    // The records as held, record 0 the newest.
    const TReopen &records() const { return Ropen; }

    // Glyphs by image index; an index outside the list gives an entry no glyph.
    void setImageList(const QList<QIcon> &images) { m_images = images; }

    QString Itemfile() const { return FItemfile; }
    void setItemfile(const QString &value) { FItemfile = value; }
    int ImageStartNr() const { return FImageStartNr; }
    void setImageStartNr(int value) { FImageStartNr = value; }
    int MenuStartNr() const { return FMenuStartNr; }
    void setMenuStartNr(int value) { FMenuStartNr = value; }
    QMenu *MainItem() const { return FMainItem; }
    void setMainItem(QMenu *value) { FMainItem = value; }
    int BreakNr() const { return FBreakNr; }
    void setBreakNr(int value) { FBreakNr = value; }
    TMenuBreak Breaktype() const { return FBreaktype; }
    void setBreaktype(TMenuBreak value) { FBreaktype = value; }
    int Filantal() const { return FFilantal; }
    void setFilantal(int value) { FFilantal = value; }
    int Antal() const { return FAntal; }
    // Cuts the list or pads it with empty records; clamped to 0..MaxAntal.
    void setAntal(int value);
    QString DeleteItemCap() const { return FDeleteItemCap; }
    void setDeleteItemCap(const QString &value) { FDeleteItemCap = value; }
    QString DeleteItemHint() const { return FDeleteItemHint; }
    void setDeleteItemHint(const QString &value) { FDeleteItemHint = value; }
    bool MedMenuStreg() const { return FMedMenuStreg; }
    void setMedMenuStreg(bool value) { FMedMenuStreg = value; }
    TItemtype Itemtype() const { return FItemtype; }
    void setItemtype(TItemtype value) { FItemtype = value; }
    // Called from the entry's click; an exception escaping it ends in the standard error box.
    TOnKlik OnKlik() const { return FOnKlik; }
    void setOnKlik(TOnKlik value) { FOnKlik = std::move(value); }
    bool OnlyOneImageIndex() const { return FOnlyOneImageIndex; }
    void setOnlyOneImageIndex(bool value) { FOnlyOneImageIndex = value; }

private:
    void ItemClick(QObject *Sender);
    void DeleteAllClick(QObject *Sender);

    void load(bool lenient);
    void removeRecord(qsizetype index);
    bool itemExists(const QString &name) const;
    QIcon image(int index) const;
    void placeEntry(QAction *entry, int n, int position);

    int FBreakNr = 0;
    int FImageStartNr = 0;
    int FFilantal = 10;
    QString FDeleteItemCap;
    QString FItemfile;
    TMenuBreak FBreaktype = mbNone;
    // Not owned; the guard keeps a destroyed menu from being touched.
    QPointer<QMenu> FMainItem;
    TOnKlik FOnKlik;
    int FMenuStartNr = 0;
    int FAntal = 0;
    bool FMedMenuStreg = false;
    QString FDeleteItemHint;
    TItemtype FItemtype = itFil;
    bool FOnlyOneImageIndex = false;
    TReopen Ropen;

    QList<QIcon> m_images;
};
