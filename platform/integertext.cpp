/*
 * Turns typed or stored text into a signed 32-bit number. tryParseInteger() does the scanning in
 * one pass and reports bad text as an empty optional, parseInteger() turns that into ConvertError,
 * and DigitsOnly() strips a text beforehand.
 */
#include "platform/integertext.h"
#include "platform/errors.h"

std::optional<qint32> tryParseInteger(QStringView text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i] == QLatin1Char(' '))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    int base = 10;
    if (i < n && text[i] == QLatin1Char('$')) {
        base = 16;
        ++i;
    } else if (i < n && (text[i] == QLatin1Char('x') || text[i] == QLatin1Char('X'))) {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == QLatin1Char('0')
               && (text[i + 1] == QLatin1Char('x') || text[i + 1] == QLatin1Char('X'))) {
        base = 16;
        i += 2;
    }
    // A sign or prefix with no digit after it, such as "-" or "0x", is no number.
    if (i >= n)
        return std::nullopt;
    // Accumulate in 64 bits and stop as soon as the magnitude leaves the 32-bit range.
    const qint64 limit = negative ? 2147483648LL : 2147483647LL;
    qint64 value = 0;
    for (; i < n; ++i) {
        const char16_t c = text[i].unicode();
        int digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            return std::nullopt;
        // The value was at most 2147483648 before this step, so the product cannot overflow 64
        // bits. Hexadecimal follows the same limit: "$FFFFFFFF" is refused, not read as -1.
        value = value * base + digit;
        if (value > limit)
            return std::nullopt;
    }
    return static_cast<qint32>(negative ? -value : value);
}

qint32 parseInteger(const QString &text)
{
    if (auto v = tryParseInteger(text))
        return *v;
    throw ConvertError::notInteger(text);
}

QString DigitsOnly(const QString &text, const QString &fallback)
{
    // A sign is dropped too: "-1.5" becomes "15".
    QString digits;
    for (QChar c : text)
        if (c.unicode() >= u'0' && c.unicode() <= u'9')
            digits.append(c);
    return digits.isEmpty() ? fallback : digits;
}
