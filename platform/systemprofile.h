#pragma once
#include <QByteArray>
#include <QtGlobal>

// Colour profiles the system carries: the one road from the colour conversion to the file system.
namespace SystemProfile {

// Ghostscript's SWOP CMYK profile from the Debian package libgs-common, read once; empty when it
// is not installed or is longer than maxBytes.
QByteArray standardCmyk(qint64 maxBytes);

} // namespace SystemProfile
