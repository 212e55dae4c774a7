#pragma once

#include "tool/cli.h"

// datatool subcommands that use serial ports; each returns the exit status and throws
// cli::UsageError or cli::Failure.
namespace portcommands {

int play(const cli::RawArgs &arguments);
int record(const cli::RawArgs &arguments);
int gpsSim(const cli::RawArgs &arguments);
int ports(const cli::RawArgs &arguments);

} // namespace portcommands
