#pragma once

#include "records/minmaxpyramid.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>

// Conditions that compare names with numbers (`adc1 > 4000`, `-50 >= adc2`; < <= > >=
// == !=), joined by && and || (&& binding first, no brackets): read without the
// expression parser, and told from the pyramids where they cannot hold.
namespace conditionbounds {

enum class Op { Less, LessEqual, Greater, GreaterEqual, Equal, NotEqual };

struct Comparison
{
    QString name;
    Op op = Op::Equal; // name op value, whichever side the number was written on
    double value = 0;
};

// The condition as || of && groups; empty where it is not of that form.
QList<QList<Comparison>> comparisons(const QString &condition);

using MayHold = std::function<bool(qsizetype from, qsizetype to)>;

// Which stretches of records [from, to) the condition cannot hold in, told by the
// lowest and highest value of its names there (their pyramids), without reading a
// record. pyramids: by name, only of values that are never NaN or infinite (a pyramid
// knows the finite ones only); a comparison naming something without one, or != (true
// for NaN), may always hold. Empty where the condition is not of the form above, or
// where nothing in it can be told from the pyramids.
MayHold mayHold(const QString &condition, const QHash<QString, MinMaxPyramid> &pyramids);

} // namespace conditionbounds
