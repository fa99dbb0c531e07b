#pragma once
#include <QByteArray>
#include <QImage>
#include <QString>

// Pictures shown as their makers meant them: converted from the colours their files describe (an
// embedded ICC profile, or PNG's own colour chunks) into the display's. A picture that describes
// nothing is sRGB; so is a display without a profile of its own, and then such a picture is left
// exactly as decoded. Matrix profiles convert relative colorimetric with black-point
// compensation, profiles with lookup tables by their perceptual intent. A damaged or unusable
// profile counts as none. Safe to use from any thread.
namespace Colour {

// The display's ICC profile; empty, damaged or unusable means sRGB, and so does a profile that
// leaves sRGB colours as they are. True when what the display counts as has changed.
bool setDisplayProfile(const QByteArray &icc);
// The display's profile as counted: empty for sRGB.
QByteArray displayProfile();

// A picture whose colours the profile icc describes (empty: sRGB) in the display's colours.
// Opens no file and reads no picture file's bytes: the profile comes with the pixels.
QImage toDisplay(QImage image, const QByteArray &icc = QByteArray());

// A CMYK picture's inks (four bytes a pixel, cyan, magenta, yellow, black, 0 for none) in the
// display's colours through the CMYK profile icc, or the standard one when icc is none.
QImage inksToDisplay(QImage inks, const QByteArray &icc);

// The CMYK profile for CMYK JPEGs that carry none (platform/systemprofile.h); empty when it is
// not installed, and such pictures then show as Qt decodes them.
QByteArray standardCmykProfile();

} // namespace Colour
