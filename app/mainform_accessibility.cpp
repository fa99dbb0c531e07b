/*
 * Gives the main window's controls the names and descriptions that screen readers announce. One
 * pass walks the controls and hands each to a helper that sets its texts, taking the description
 * from the command's status tip, from another widget or from a fixed Danish sentence. Hints and
 * label texts are copied during that pass, so a later change to them shows only after another
 * pass. The controls, commands and captions it reads must therefore be set up first.
 */
#include "app/mainform.h"
#include "view/movegrid.h"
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

// A null widget is skipped. The description is set even when empty, which clears an earlier one.
void describe(QWidget *w, const QString &name, const QString &description)
{
    if (!w)
        return;
    // An empty name leaves the accessible name alone, so Qt goes on deriving it from the widget's
    // own text.
    if (!name.isEmpty())
        w->setAccessibleName(name);
    w->setAccessibleDescription(description);
}

// A command's hint where it has one, else what the control does in plain words.
QString hintOr(const Command *c, const QString &fallback)
{
    // The null test comes first, so a missing command gives the fallback, as does an empty status
    // tip.
    return c && !c->statusTip().isEmpty() ? c->statusTip() : fallback;
}

} // namespace

void Tmainform::describeControls()
{
    // Captioned buttons and tick boxes: no fixed name, so the name follows the command's caption
    // ("Start diasshow" / "Stop diasshow").
    describe(openKnap, {}, hintOr(Amappe, QStringLiteral("Vælg en mappe med billeder")));
    describe(Button1, {}, hintOr(Ashow, QStringLiteral("Start eller stop diasshowet")));
    describe(CheckBox, {}, hintOr(AkeepSize, QStringLiteral("Vis billedet i dets egen størrelse")));
    describe(CheckBox1, {}, hintOr(Audfyld, QStringLiteral("Stræk billedet, så det fylder visningen")));
    describe(FullKnap, {}, hintOr(AFullScreen, QStringLiteral("Vis i fuldskærm eller normal tilstand")));
    describe(realiserKnap, {}, QStringLiteral("Anvend den zoom, der er valgt på skyderen"));
    describe(centrerKnap, {}, hintOr(Acentrer, QStringLiteral("Centrer billedet i visningen")));
    describe(Button2, {}, QStringLiteral("Vis eller skjul fillisten"));
    describe(Button3, {}, QStringLiteral("Skjul kontrolpanelet"));

    // The list is read for its hint before the null check in describe runs, so it must exist here;
    // the same holds for Label3 and Label5 below.
    describe(filListe, QStringLiteral("Billeder i mappen"), filListe->statusTip());
    describe(Edit, QStringLiteral("Vis hvert billede i sekunder"),
             QStringLiteral("Antal sekunder hvert billede vises i diasshowet, 1 til 60"));
    describe(UpDownSeconds, QStringLiteral("Sekunder op eller ned"),
             QStringLiteral("Ændrer antallet af sekunder i diasshowet"));
    describe(ZoomBar, QStringLiteral("Zoom"), QStringLiteral("Forstørrelse i trin på 25 %"));
    // The move buttons' description below quotes this name, so the two must change together.
    describe(pixelEdit, QStringLiteral("Flyt pixels"), QStringLiteral("Antal pixels billedet flyttes pr. tryk"));
    describe(UpDown1, QStringLiteral("Flyt pixels op eller ned"), QStringLiteral("Ændrer antallet af pixels"));
    describe(designBox, QStringLiteral("Udseende"), QStringLiteral("Vælg programmets udseende"));
    describe(Box, QStringLiteral("Billedvisning"), QStringLiteral("Dobbeltklik for fuldskærm"));
    describe(Image, QStringLiteral("Billede"), QStringLiteral("Det viste billede"));

    // The labels read their own text; the two size labels also say which size they give.
    describe(opLabel, {}, Label3->text());
    // applyView rewrites this label's text, and a fixed name would hide the new size from a screen
    // reader.
    describe(nuLabel, {}, Label5->text());
    describe(zoomLabel, {}, QStringLiteral("Aktuel forstørrelse"));

    // The move grid has glyphs only: named by direction.
    for (const MoveButton &b : moveButtons)
        describe(SpeedButton[b.number], QString::fromUtf8(b.accessibleName),
                 b.number == 9 ? QStringLiteral("Lægger billedet ud igen efter den valgte visning")
                               : QStringLiteral("Flytter billedet det antal pixels, der står i Flyt pixels"));
}
