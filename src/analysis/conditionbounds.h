#pragma once

#include "records/minmaxpyramid.h"

class BlockIndex;
class ChannelSet;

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

// What is known of one name's values over records [from, to): nothing (No), that there
// is no value there that is not NaN (Nothing), or their lowest and highest (Range).
enum class Known { No, Nothing, Range };
using Span = std::function<Known(qsizetype from, qsizetype to, double &lo, double &hi)>;

// Which stretches of records [from, to) the condition cannot hold in, told by the
// spans of its names (spanOf gives null for a name nothing is known of); != (true for
// NaN) may always hold. Empty where the condition is not of the form above, or where
// nothing in it can be told.
MayHold mayHold(const QString &condition, const std::function<Span(const QString &name)> &spanOf);

// The same told by pyramids, without reading a record. pyramids: by name, only of
// values that are never NaN or infinite (a pyramid knows the finite ones only).
MayHold mayHold(const QString &condition, const QHash<QString, MinMaxPyramid> &pyramids);
// The same told by what an index kept beside a recording knows of channels' fields,
// calibrated as channels has them. The index is read, not copied, while the test runs;
// it may learn meanwhile, of blocks other than those asked about.
MayHold mayHold(const QString &condition, const BlockIndex &index, const ChannelSet &channels);

} // namespace conditionbounds
