#pragma once

#include "tool/cli.h"

// datatool catalog: a row a recording of a folder of surveys, for DuckDB or pandas.
namespace catalogcommand {

int catalog(const cli::RawArgs &arguments);

} // namespace catalogcommand
