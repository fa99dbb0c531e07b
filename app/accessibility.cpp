/*
 * Fills in the texts that a screen reader takes from the main window's controls. One pass goes
 * through the window's widgets and hands each to a small helper, which sets a description and,
 * where one is given, a name. Descriptions come from a command's status tip, from a neighbouring
 * label or from a fixed text. They are copied as they stand at the call, so the controls and
 * commands must be built first, and a hint changed later does not reach the widget.
 */
#include "app/accessibility.h"
#include "view/movegrid.h"

#include "app/mainform.h"
#include "browse/picturelist.h"
#include "platform/commands.h"
#include "platform/updown.h"
#include "view/picturewidget.h"
#include "view/viewbox.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCommandLinkButton>
#include <QPushButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QToolButton>

namespace {

void describe(QWidget *w, const QString &name, const QString &description)
{
    // Passes over a widget that is null. This covers the widget alone: the arguments are worked
    // out before the call, so filListe, Label3 and Label5 below must exist.
    if (!w)
        return;
    // An empty name is not written, which leaves Qt to report the widget's own text.
    if (!name.isEmpty())
        w->setAccessibleName(name);
    w->setAccessibleDescription(description);
}

// A command's hint where it has one, else what the control does in plain words.
QString hintOr(const Command *c, const QString &fallback)
{
    return c && !c->statusTip().isEmpty() ? c->statusTip() : fallback;
}

} // namespace

void describeControls(Tmainform &f)
{
    // Captioned buttons and tick boxes: no fixed name, so the name follows the command's caption
    // ("Start diasshow" / "Stop diasshow").
    describe(f.openKnap, {}, hintOr(f.Amappe, QStringLiteral("Vælg en mappe med billeder")));
    describe(f.Button1, {}, hintOr(f.Ashow, QStringLiteral("Start eller stop diasshowet")));
    describe(f.CheckBox, {}, hintOr(f.AkeepSize, QStringLiteral("Vis billedet i dets egen størrelse")));
    describe(f.CheckBox1, {}, hintOr(f.Audfyld, QStringLiteral("Stræk billedet, så det fylder visningen")));
    describe(f.FullKnap, {}, hintOr(f.AFullScreen, QStringLiteral("Vis i fuldskærm eller normal tilstand")));
    // realiserKnap is bound to no command, so there is no hint to ask for; the same holds for
    // Button2 and Button3.
    describe(f.realiserKnap, {}, QStringLiteral("Anvend den zoom, der er valgt på skyderen"));
    describe(f.centrerKnap, {}, hintOr(f.Acentrer, QStringLiteral("Centrer billedet i visningen")));
    describe(f.Button2, {}, QStringLiteral("Vis eller skjul fillisten"));
    describe(f.Button3, {}, QStringLiteral("Skjul kontrolpanelet"));

    describe(f.filListe, QStringLiteral("Billeder i mappen"), f.filListe->statusTip());
    // The limits in the text repeat those given to the field's UpDown, 1 and 60, and must be
    // changed together with them.
    describe(f.Edit, QStringLiteral("Vis hvert billede i sekunder"),
             QStringLiteral("Antal sekunder hvert billede vises i diasshowet, 1 til 60"));
    describe(f.UpDownSeconds, QStringLiteral("Sekunder op eller ned"),
             QStringLiteral("Ændrer antallet af sekunder i diasshowet"));
    // The slider starts at 4 while its label says 100%, so one step is 25%.
    describe(f.ZoomBar, QStringLiteral("Zoom"), QStringLiteral("Forstørrelse i trin på 25 %"));
    describe(f.pixelEdit, QStringLiteral("Flyt pixels"), QStringLiteral("Antal pixels billedet flyttes pr. tryk"));
    describe(f.UpDown1, QStringLiteral("Flyt pixels op eller ned"), QStringLiteral("Ændrer antallet af pixels"));
    describe(f.designBox, QStringLiteral("Udseende"), QStringLiteral("Vælg programmets udseende"));
    describe(f.Box, QStringLiteral("Billedvisning"), QStringLiteral("Dobbeltklik for fuldskærm"));
    describe(f.Image, QStringLiteral("Billede"), QStringLiteral("Det viste billede"));

    // The labels read their own text; the two size labels also say which size they give.
    describe(f.opLabel, {}, f.Label3->text());
    // The label itself reads only width and height; the heading above it, Label5, tells that these
    // are the current size.
    describe(f.nuLabel, {}, f.Label5->text());
    describe(f.zoomLabel, {}, QStringLiteral("Aktuel forstørrelse"));

    // The move grid has glyphs only: named by direction.
    for (const MoveButton &b : moveButtons)
        describe(f.SpeedButton[b.number], QString::fromUtf8(b.accessibleName),
                 b.number == 9 ? QStringLiteral("Lægger billedet ud igen efter den valgte visning")
                               : QStringLiteral("Flytter billedet det antal pixels, der står i Flyt pixels"));
}
