#pragma once

#include <QStringView>

// Numbers as a person types them on a command line or in an address, read strictly:
// decimal digits only, no blanks, no leading '+', no leading zeros ("0080" could be
// meant as octal), a '-' only where negatives are allowed. QString's own conversions
// accept " 16", "+80" and more, which let a typo pass as a valid value.
namespace strictnumber {

// A whole number; false for anything else, or outside the range of qint64.
bool whole(QStringView text, qint64 *value);
// A decimal number as "12", "-0.5", ".5", "1e3"; false for anything else (a leading
// zero before another digit too), and for infinities, NaN and hexadecimal.
bool decimal(QStringView text, double *value);

} // namespace strictnumber
