#pragma once

#include "tool/cli.h"

// datatool convert: the records for Python, MATLAB, xarray and GIS, one file or many.
namespace exportcommands {

int convert(const cli::RawArgs &arguments);

} // namespace exportcommands
