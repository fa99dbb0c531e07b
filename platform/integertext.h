#pragma once
#include <QString>
#include <optional>

// Integer text as the settings and the edit fields hold it: leading spaces, an optional sign,
// then decimal digits, or hexadecimal digits after "$", "x", "X", "0x" or "0X"; signed 32-bit.
std::optional<qint32> tryParseInteger(QStringView text);

// Same, but raises ConvertError ("'%s' is not a valid integer value") on failure.
qint32 parseInteger(const QString &text);

inline QString integerText(qint64 value) { return QString::number(value); }

// Keeps the characters '0'..'9' of a text, or gives the fallback when none is left: what the
// step field is cleaned to before its number is read.
QString DigitsOnly(const QString &text, const QString &fallback);
