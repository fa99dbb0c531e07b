#pragma once
#include <QString>

// Text from outside the program (names of files and folders, what a decoder says) is shown as it
// is. Message boxes and labels take it as plain text; these are for the places where Qt reads
// something into a text of its own accord.

// For a menu entry: an "&" would mark the next character as the entry's key and vanish.
QString asMenuText(const QString &text);

// For a window's title: "[*]" would stand for the window's modified mark and vanish.
QString asWindowTitle(const QString &text);
