#pragma once

#include "tool/cli.h"

// datatool psd: Welch's power spectral density of a file's channels, as CSV.
namespace psdcommand {

int psd(const cli::RawArgs &arguments);

} // namespace psdcommand
