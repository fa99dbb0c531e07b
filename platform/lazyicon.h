#pragma once
#include <QIcon>
#include <QString>

#include <functional>

// An icon whose file is read only when it is first drawn or measured: most glyphs sit in hidden
// panels and closed menus, and reading them all would hold up the first picture at start-up.
QIcon lazyIcon(const QString &fileName);

// The same for an icon made by load, called once, when it is first drawn or measured.
QIcon lazyIcon(std::function<QIcon()> load);
