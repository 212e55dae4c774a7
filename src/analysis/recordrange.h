#pragma once

#include <QtGlobal>

// Which records a view of the record index axis shows: the one rule for exports, the
// spectrum and the cursors.
namespace recordrange {

// The whole records of [lower, upper] among size records; false when the view holds
// none. Doubles are clamped first, so a view panned far away cannot overflow.
bool inView(double lower, double upper, qsizetype size, qsizetype *first, qsizetype *last);

// What a tool works on: every record, the records the view shows, or those between the
// A and B cursors.
enum class Span { All, Visible, Cursors };
// The records of span among size records: the view is [lower, upper] on the record
// index axis, the cursors stand at a and b (in any order; the records between them and
// on them). False when the span holds none.
bool pick(Span span, qsizetype size, double lower, double upper, double a, double b, qsizetype *first, qsizetype *last);

} // namespace recordrange
