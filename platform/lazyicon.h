#pragma once
#include <QIcon>
#include <QString>

// An icon whose file is read only when it is first drawn or measured: most glyphs sit in hidden
// panels and closed menus, and reading them all would hold up the first picture at start-up.
QIcon lazyIcon(const QString &fileName);
