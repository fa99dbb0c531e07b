#include "MenuFiler/menufiler.h"

#include "platform/errors.h"
#include "platform/integertext.h"
#include "platform/linelist.h"
#include "platform/nativepath.h"
#include "platform/plaintext.h"
#include "platform/guard.h"

#include <QAction>
#include <QFile>
#include <QMenu>

#include <algorithm>

namespace {

// Marks the entries this component made, so that a rebuild releases those and never the
// owner's own actions.
constexpr char kOwnEntry[] = "vismoraReopenEntry";
// Marks the dividing line drawn where a bar break starts a new column.
constexpr char kColumnBar[] = "vismoraReopenColumnBar";
// The break kind an entry was given, kept for whoever inspects the menu.
constexpr char kMenuBreak[] = "vismoraMenuBreak";

bool isColumnBar(const QAction *a)
{
    return a->property(kColumnBar).toBool();
}

// The menu's entries as positions count them: the column-bar lines are drawing only.
QList<QAction *> entries(const QMenu *menu)
{
    QList<QAction *> out;
    const QList<QAction *> all = menu->actions();
    out.reserve(all.size());
    for (QAction *a : all) {
        if (!isColumnBar(a))
            out.append(a);
    }
    return out;
}

void takeOut(QMenu *menu, QAction *a)
{
    menu->removeAction(a);
    // Later, not now: the entry may be the one whose click is running.
    if (a->property(kOwnEntry).toBool() || isColumnBar(a))
        a->deleteLater();
}

// Takes out the entries from position start to the last, the last first, each with the
// column-bar line in front of it.
void removeEntriesFrom(QMenu *menu, int start)
{
    const QList<QAction *> list = entries(menu);
    for (qsizetype i = list.size() - 1; i >= std::max(start, 0); --i) {
        QAction *entry = list[i];
        const QList<QAction *> all = menu->actions();
        const qsizetype p = all.indexOf(entry);
        QAction *bar = p > 0 && isColumnBar(all[p - 1]) ? all[p - 1] : nullptr;
        takeOut(menu, entry);
        if (bar)
            takeOut(menu, bar);
    }
}

// A count line's text goes into the error message; a damaged file can hold a line of any
// length, which no message box should have to lay out.
qint32 parseCount(const QString &line)
{
    if (auto v = tryParseInteger(line))
        return *v;
    throw ConvertError::notInteger(line); // it cuts a long line for the box itself
}

// A regular file (or a link to one): a folder does not count, and neither does a device or a
// pipe, which an item file must never be read from (it could block or never end).
bool fileExists(const QString &path)
{
    return NativePath::isFile(path);
}

bool folderExists(const QString &path)
{
    return NativePath::isDir(path);
}

} // namespace

bool startsMenuColumn(int n, int breakNr, int entriesBefore)
{
    return n > 0 && breakNr > 0 && entriesBefore % breakNr == 0;
}

TReopenFiler::TReopenFiler(QObject *AOwner) : QObject(AOwner)
{
}

// Writes nothing and leaves the menu alone; the entries belong to the main item.
TReopenFiler::~TReopenFiler() = default;

void TReopenFiler::setAntal(int value)
{
    FAntal = std::clamp(value, 0, MaxAntal);
    Ropen.resize(FAntal);
}

void TReopenFiler::removeRecord(qsizetype index)
{
    Ropen.removeAt(index);
    FAntal = int(Ropen.size());
}

bool TReopenFiler::itemExists(const QString &name) const
{
    switch (FItemtype) {
    case itFil:
        return fileExists(name);
    case itBibliotek:
        return folderExists(name);
    case itAndet:
        break;
    }
    return true;
}

void TReopenFiler::InsertItem(const QString &FNavn, const QString &MenuCaption)
{
    if (FItemtype == itFil && !fileExists(FNavn))
        return;
    if (FItemtype != itAndet)
        DeleteItem(FNavn);
    const qsizetype kept =
        std::clamp<qsizetype>(std::min<qsizetype>(Ropen.size() + 1, FFilantal), 0, MaxAntal) - 1;
    if (kept < 0) {
        setAntal(0);
        return;
    }
    Ropen.resize(kept);
    Ropen.prepend(TReopenRec{MenuCaption, FNavn});
    FAntal = int(Ropen.size());
}

void TReopenFiler::DeleteItem(const QString &FNavn)
{
    const auto it = std::find_if(Ropen.cbegin(), Ropen.cend(),
                                 [&](const TReopenRec &r) { return r.Filnavn == FNavn; });
    if (it != Ropen.cend())
        removeRecord(it - Ropen.cbegin());
}

void TReopenFiler::DeleteItem(const char16_t *CapNavn)
{
    const QString caption = CapNavn ? QString::fromUtf16(CapNavn) : QString();
    const auto it = std::find_if(Ropen.cbegin(), Ropen.cend(),
                                 [&](const TReopenRec &r) { return r.Caption == caption; });
    if (it != Ropen.cend())
        removeRecord(it - Ropen.cbegin());
}

void TReopenFiler::DeleteItem(int Index)
{
    if (Index >= 0 && Index < Ropen.size())
        removeRecord(Index);
}

void TReopenFiler::DeleteAllItems()
{
    if (FAntal > 0 && FMainItem)
        removeEntriesFrom(FMainItem, FMenuStartNr);
    setAntal(0);
}

QString TReopenFiler::GetCaption(int Index) const
{
    if (Index < 0 || Index >= Ropen.size())
        return QString();
    return Ropen[Index].Caption;
}

void TReopenFiler::GemReopenFiler()
{
    if (FItemfile.isEmpty())
        return;
    QStringList lines;
    lines.reserve(2 + 2 * Ropen.size());
    lines << integerText(FFilantal) << integerText(FAntal);
    for (const TReopenRec &r : std::as_const(Ropen))
        lines << r.Caption << r.Filnavn;
    LineList::write(FItemfile, lines);
}

void TReopenFiler::HentReopenFiler()
{
    load(false);
}

void TReopenFiler::HentReopenFiler(QString *problem)
{
    try {
        load(true);
    } catch (const VismoraError &e) {
        if (problem && problem->isEmpty())
            *problem = e.message();
    }
}

// Both readers raise the same failure at the same line; the lenient one first leaves the list
// in a state worth keeping.
void TReopenFiler::load(bool lenient)
{
    DeleteAllItems();
    if (!fileExists(FItemfile))
        return;
    // Read before the maximum is cleared: when the file cannot be read, a maximum of 0 would
    // refuse every insertion for the rest of the run and be written back at closing, so the
    // list would be lost for good.
    const QStringList lines = LineList::read(FItemfile);
    const int maximum = FFilantal;
    FFilantal = 0;
    setAntal(0);
    if (lines.size() < 2) {
        FFilantal = 10;
        return;
    }
    try {
        FFilantal = parseCount(lines[0]);
    } catch (const VismoraError &) {
        if (lenient)
            FFilantal = maximum;
        throw;
    }
    // A negative count is read as an empty list.
    const qint64 claimed = std::max(parseCount(lines[1]), 0);
    setAntal(int(claimed));
    for (qsizetype i = 0; i < Ropen.size(); ++i) {
        try {
            Ropen[i].Caption = LineList::at(lines, 2 + 2 * i);
            Ropen[i].Filnavn = LineList::at(lines, 3 + 2 * i);
        } catch (const VismoraError &) {
            // A half-read record and the empty ones after it would only be written back.
            if (lenient)
                setAntal(int(i));
            throw;
        }
    }
    // A count beyond what the list may hold: the records kept are complete, but the file is
    // still short of what it claims, so it is reported like any other short file.
    if (lines.size() < 2 + 2 * claimed)
        throw ListIndexError(lines.size());
}

void TReopenFiler::DeleteItemFile()
{
    if (!fileExists(FItemfile))
        return;
    DeleteAllItems();
    QFile::remove(FItemfile);
    FItemfile.clear();
}

// ---- The menu side -------------------------------------------------------------------------

QIcon TReopenFiler::image(int index) const
{
    return index >= 0 && index < m_images.size() ? m_images[index] : QIcon();
}

// Qt menus have no columns. The break arithmetic is kept so that positions and counts stay as
// they would be; a bar break is drawn as a dividing line in front of the entry (a line that
// positions do not count), a plain break draws nothing.
void TReopenFiler::placeEntry(QAction *entry, int n, int position)
{
    const int count = int(entries(FMainItem).size());
    const TMenuBreak kind = startsMenuColumn(n, FBreakNr, count) ? FBreaktype : mbNone;
    entry->setProperty(kMenuBreak, int(kind));
    // Everything from MenuStartNr on was taken out first, so a valid position is the end; any
    // other means the main item holds fewer entries of its own than MenuStartNr.
    if (position != count) {
        delete entry;
        throw ListIndexError(position);
    }
    if (kind == mbBarBreak) {
        auto *bar = new QAction(FMainItem);
        bar->setSeparator(true);
        bar->setProperty(kColumnBar, true);
        FMainItem->addAction(bar);
    }
    FMainItem->addAction(entry);
}

void TReopenFiler::MakeMenu()
{
    if (!FMainItem)
        return;
    QMenu *menu = FMainItem;
    removeEntriesFrom(menu, FMenuStartNr);
    if (FAntal == 0)
        return;

    int made = 0;
    for (int j = 0; j < FAntal; ++j) {
        const TReopenRec &rec = Ropen.at(j);
        if (rec.Filnavn.isEmpty() && FItemtype != itAndet)
            break;
        auto *entry = new QAction(menu);
        entry->setProperty(kOwnEntry, true);
        // A caption is a folder's name, shown as it is: an "&" in it marks no key.
        entry->setText(asMenuText(rec.Caption));
        entry->setStatusTip(rec.Filnavn);
        entry->setIcon(image(FOnlyOneImageIndex ? FImageStartNr : FImageStartNr + j));
        connect(entry, &QAction::triggered, this, [this, entry] {
            guarded([&] { ItemClick(entry); });
        });
        placeEntry(entry, j, FMenuStartNr + j);
        ++made;
    }

    int next = FMenuStartNr + made;
    if (FMedMenuStreg) {
        auto *line = new QAction(menu);
        line->setProperty(kOwnEntry, true);
        line->setSeparator(true);
        placeEntry(line, made, next);
        ++next;
    }
    if (!FDeleteItemCap.isEmpty()) {
        auto *clear = new QAction(menu);
        clear->setProperty(kOwnEntry, true);
        clear->setText(FDeleteItemCap);
        clear->setStatusTip(FDeleteItemHint);
        connect(clear, &QAction::triggered, this, [this, clear] {
            guarded([&] { DeleteAllClick(clear); });
        });
        placeEntry(clear, made, next);
    }
}

void TReopenFiler::ItemClick(QObject *Sender)
{
    auto *entry = qobject_cast<QAction *>(Sender);
    if (!entry || !FMainItem)
        return;
    const qsizetype position = entries(FMainItem).indexOf(entry);
    if (position < 0)
        return;
    const qint64 i = position - qint64(FMenuStartNr);
    if (i < 0 || i >= FAntal)
        return;
    if (!itemExists(Ropen[i].Filnavn))
        Ropen[i] = TReopenRec{};
    const QString name = Ropen[i].Filnavn;
    if (FOnKlik) {
        // The handler may close the window that owns this component, or replace itself.
        const QPointer<TReopenFiler> alive(this);
        const TOnKlik handler = FOnKlik;
        handler(entry, name);
        if (!alive)
            return;
    }
    if (FItemtype != itAndet && i < FAntal && Ropen[i].Filnavn.isEmpty())
        DeleteItem(QString());
}

void TReopenFiler::DeleteAllClick(QObject *)
{
    DeleteAllItems();
}
