#pragma once
#include <QString>

// Where the helper program name is: installed, in a private folder relative to the program; in
// the build tree, beside it; for tests, which run elsewhere, at builtPath, where the build put it.
// Empty when it is nowhere.
QString helperPath(const QString &name, const char *builtPath);
