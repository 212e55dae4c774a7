#pragma once

#include "analysis/channelset.h"
#include "tool/cli.h"

// --scale FIELD=SCALE[,OFFSET], --unit NAME=UNIT, --channel NAME=EXPR (repeatable, in
// order) and --channels-file F: the channel set a command applies to the records.
namespace channeloptions {

extern const QList<cli::OptionSpec> specs;

// The set the options give for layout (identity without any). A malformed option or
// channel: UsageError naming it. A channel file that cannot be read: said on standard
// error and left out.
ChannelSet fromArgs(const cli::Args &args, const RecordLayout &layout);
// The records [first, first + count) of file with the set applied, in memory. More
// than ChannelSet::memoryLimit() would take: Failure saying so and what to do instead.
RecordTable applied(const ChannelSet &set, const RecordTable &file, qsizetype first, qsizetype count);

} // namespace channeloptions
