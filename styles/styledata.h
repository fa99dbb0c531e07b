#pragma once
#include <QColor>
#include <QList>
#include <QPalette>
#include <QString>

// One look the program carries: the name the style list shows, the colours of every control
// and the style sheet that shapes them.
struct StyleData {
    QString name;
    // The colour of control outlines where Fusion's own shade would vanish; invalid for Fusion's.
    QColor outline;
    QPalette palette;
    QString sheet;
};

// Reads the text of a style file:
//
//     # comments and blank lines are skipped
//     name: Jet
//     outline: #6a6a73              optional: the colour of control outlines
//     [palette]
//     Window: #101214               every colour role once, for all colour groups
//     Disabled.WindowText: #6b7178  a role for one group only (Active, Inactive, Disabled)
//     [sheet]
//     ... a Qt style sheet, taken as it stands up to the end of the file ...
//
// Returns false and explains why in *error when the text is not a complete style.
bool parseStyleData(const QString &text, StyleData *style, QString *error);

// The folder among the resources that holds one .style file per carried style.
inline constexpr char carriedStyleFolder[] = ":/styles";

// Every carried style, in the order of its file's name. A damaged file is left out with a
// warning, so one bad file cannot take the style list down with it.
QList<StyleData> carriedStyles();
