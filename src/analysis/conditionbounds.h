#pragma once

#include "records/minmaxpyramid.h"

#include <QHash>
#include <QString>

#include <functional>

// Which stretches of records a condition cannot hold in, told by the lowest and highest
// value of its names there (their pyramids), without reading a record: for conditions
// that compare names with numbers (`adc1 > 4000`, `-50 >= adc2`; < <= > >= ==), joined
// by && and || (&& binding first, no brackets). A comparison naming something without a
// pyramid, or != (true for NaN), may always hold.
namespace conditionbounds {

using MayHold = std::function<bool(qsizetype from, qsizetype to)>;

// pyramids: by name, only of values that are never NaN or infinite (a pyramid knows the
// finite ones only). Empty where the condition is not of that form, or where nothing
// in it can be told from the pyramids.
MayHold mayHold(const QString &condition, const QHash<QString, MinMaxPyramid> &pyramids);

} // namespace conditionbounds
