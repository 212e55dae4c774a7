#pragma once

#include "tool/cli.h"

// datatool track: the GPS track for GIS.
namespace trackcommand {

int track(const cli::RawArgs &arguments);

} // namespace trackcommand
