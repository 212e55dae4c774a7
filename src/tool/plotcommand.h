#pragma once

#include "tool/cli.h"

// datatool plot: the window's panels of a data file as an image, without a display.
namespace plotcommand {

// The window's panels need a GUI application on the offscreen platform: main makes
// one for this command.
inline constexpr char name[] = "plot";
int plot(const cli::RawArgs &arguments);
// datatool map: the trajectory panel alone, over a base map when one is given.
inline constexpr char mapName[] = "map";
int map(const cli::RawArgs &arguments);

} // namespace plotcommand
