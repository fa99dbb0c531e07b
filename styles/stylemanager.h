#pragma once
#include <QString>
#include <QStringList>

// The look of the whole application: the platform's own look, which stored settings call
// "Windows", or one of the styles the program carries among its resources.

// The name of the platform's own look; always first in styleNames().
inline constexpr char systemStyleName[] = "Windows";

// Called once before the first window is built: the platform's own look, in which the arrow of a
// command link button is found only when the button is first drawn. Looked up in the icon theme
// or read from the style's pictures, it would hold up the first picture at start-up for a button
// in a panel that may stay hidden.
void startInNativeLook();

// "Windows" first, then every carried style in the order of its file.
QStringList styleNames();

// Style names are told apart without regard to the case of the letters A to Z, everywhere: "jet"
// is "Jet", but no other letter counts as one of them (the Kelvin sign is no K).
bool sameStyleName(const QString &a, const QString &b);

// The place of that name in styleNames(), or -1.
int styleIndex(const QString &name);

// Switches every window of the application to the style of that name, looked up ignoring case;
// the style in effect is left as it is. An unknown name leaves the style in effect, shows the
// error box "Style '<name>' not found" with a Close button, and returns false.
bool switchStyle(const QString &name);

// The name, as styleNames() spells it, of the style in effect; "Windows" until a switch.
QString currentStyleName();
