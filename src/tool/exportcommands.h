#pragma once

#include "tool/cli.h"

// datatool track and convert: the records for GIS and for Python or MATLAB.
namespace exportcommands {

int track(const cli::RawArgs &arguments);
int convert(const cli::RawArgs &arguments);

} // namespace exportcommands
