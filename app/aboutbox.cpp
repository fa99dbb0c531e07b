/*
 * Builds a dialog of fixed size in its constructor: a sunken panel with an icon and texts, and
 * below it an OK button that closes the dialog as accepted.
 */
#include "app/aboutbox.h"

#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QPushButton>

TAboutBox::TAboutBox(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("About"));
    setFixedSize(298, 218);
    QFont f(QStringLiteral("Sans Serif"));
    // Pixels, not points, so that the text keeps its proportion to the pixel positions below
    // whatever the display's resolution.
    f.setPixelSize(11);
    setFont(f);
    auto *panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("Panel1"));
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel->setGeometry(8, 8, 281, 161);
    auto *icon = new QLabel(panel);
    icon->setObjectName(QStringLiteral("ProgramIcon"));
    icon->setGeometry(8, 8, 32, 32);
    icon->setPixmap(QIcon(QStringLiteral(":/icons/vismora.svg")).pixmap(32, 32));
    // The panel is the parent, so positions count from its corner: x 88 lies at 96 in the dialog.
    // The label is returned for further settings, such as the word wrap below.
    auto label = [panel](const char *name, const QString &text, int x, int y) {
        auto *l = new QLabel(text, panel);
        l->setObjectName(QLatin1String(name));
        l->move(x, y);
        return l;
    };
    label("ProductName", QStringLiteral("Glimra"), 88, 16);
    label("Version", QStringLiteral("Version 1.0"), 88, 40);
    label("Copyright", QStringLiteral("Lavet af Vismora-holdet"), 8, 80);
    label("Comments", QStringLiteral("Comments"), 8, 104)->setWordWrap(true);
    auto *ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("OKButton"));
    ok->setGeometry(120, 178, 65, 33);
    ok->setDefault(true);
    ok->setFocus();
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}
