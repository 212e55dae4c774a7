#pragma once

#include "tool/cli.h"

// datatool subcommands that work on files; each returns the exit status and throws
// cli::UsageError or cli::Failure.
namespace filecommands {

int info(const cli::RawArgs &arguments);
int csv(const cli::RawArgs &arguments);
int stats(const cli::RawArgs &arguments);
int find(const cli::RawArgs &arguments);
int gen(const cli::RawArgs &arguments);

} // namespace filecommands
