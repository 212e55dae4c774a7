/*
 * Checks the spelling of a number by hand and lets std::from_chars convert it only once the whole
 * text fits. from_chars alone would accept leading zeros, stop quietly at trailing text and, for
 * doubles, take inf and nan. Both functions leave *value untouched when they return false.
 */
#include "records/strictnumber.h"

#include <charconv>

namespace strictnumber {

bool whole(QStringView text, qint64 *value)
{
    const QStringView digits = text.startsWith(u'-') ? text.mid(1) : text;
    if (digits.isEmpty() || (digits.size() > 1 && digits.front() == u'0'))
        return false;
    for (QChar c : digits) {
        if (c < u'0' || c > u'9')
            return false;
    }
    // Only ASCII is left here, so Latin-1 loses nothing; 9223372036854775808 passes the digit
    // check but fails the conversion as out of range.
    const QByteArray latin = text.toLatin1();
    const auto r = std::from_chars(latin.constData(), latin.constData() + latin.size(), *value);
    return r.ec == std::errc() && r.ptr == latin.constData() + latin.size();
}

bool decimal(QStringView text, double *value)
{
    // -?(digits[.digits]|.digits)([eE][-+]?digits)?, without leading zeros ("02" may be
    // a slip for "0.2" as much as for "2").
    qsizetype i = text.startsWith(u'-') ? 1 : 0;
    auto digitsFrom = [&](qsizetype at) {
        qsizetype end = at;
        while (end < text.size() && text[end] >= u'0' && text[end] <= u'9')
            ++end;
        return end;
    };
    const qsizetype intEnd = digitsFrom(i);
    if (intEnd - i > 1 && text[i] == u'0')
        return false;
    qsizetype end = intEnd;
    if (end < text.size() && text[end] == u'.')
        end = digitsFrom(end + 1);
    // Counts digits without the point: ".5" gives 2 - 0 - 1 = 1, "." gives 0.
    if (end - i - (end > intEnd ? 1 : 0) < 1)
        return false; // no digit before or after the point
    if (end < text.size() && (text[end] == u'e' || text[end] == u'E')) {
        qsizetype exp = end + 1;
        if (exp < text.size() && (text[exp] == u'-' || text[exp] == u'+'))
            ++exp;
        end = digitsFrom(exp);
        if (end == exp)
            return false;
    }
    if (end != text.size())
        return false;
    const QByteArray latin = text.toLatin1();
    // "1e999" is well formed but out of range, so it is refused here.
    const auto r = std::from_chars(latin.constData(), latin.constData() + latin.size(), *value);
    return r.ec == std::errc() && r.ptr == latin.constData() + latin.size();
}

} // namespace strictnumber
