#pragma once

// The texts a track is written in: coordinates that read back as the same float, and
// names escaped for XML and JSON.

#include <QByteArray>
#include <QString>

#include <charconv>
#include <cmath>
#include <cstdio>

namespace track {

// A coordinate that reads back as the same float: seven decimals, which do for every
// float of magnitude 1 or more (their spacing is above 1e-7); the shortest exact text
// below that.
// Written at first (with room for 48 characters); returns the end.
inline char *writeCoordinate(char *first, float v)
{
    if (std::fabs(v) >= 1.0f && std::fabs(v) < 1e6f) {
        // v x 10^7 is exact in a double (a float's 24 bits times 5^7 fit in 53), so that
        // rounding it to an integer, ties to even, gives printf's seven decimals, at a
        // third of the cost.
        long long q = std::llrint(double(v) * 1e7);
        if (q < 0) {
            *first++ = '-';
            q = -q;
        }
        first = std::to_chars(first, first + 24, q / 10000000).ptr;
        *first++ = '.';
        long long decimals = q % 10000000;
        for (int i = 6; i >= 0; --i, decimals /= 10)
            first[i] = char('0' + decimals % 10);
        return first + 7;
    }
    return (std::fabs(v) >= 1.0f ? std::to_chars(first, first + 48, double(v), std::chars_format::fixed, 7)
                                 : std::to_chars(first, first + 48, v, std::chars_format::fixed))
        .ptr;
}

inline void appendCoordinate(QByteArray &out, float v)
{
    char buf[48];
    out.append(buf, writeCoordinate(buf, v) - buf);
}

// Plain decimals (XML's decimal has no exponent), as few as read back as the float.
// Written at first (with room for 64 characters); returns the end.
inline char *writeNumber(char *first, float v)
{
    return std::to_chars(first, first + 64, v, std::chars_format::fixed).ptr;
}

inline void appendNumber(QByteArray &out, float v)
{
    char buf[64];
    out.append(buf, writeNumber(buf, v) - buf);
}

inline QByteArray xmlEscaped(const QString &text)
{
    // XML 1.0 has no control characters but tab and line ends.
    QString kept;
    for (const QChar c : text)
        if (c.unicode() >= 0x20 || c == u'\t' || c == u'\n' || c == u'\r')
            kept += c;
    return kept.toHtmlEscaped().toUtf8();
}

inline QByteArray jsonEscaped(const QString &text)
{
    QByteArray out;
    for (const char c : text.toUtf8()) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (uchar(c) < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(uchar(c)));
            out += buf;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace track
