#pragma once

#include <QStringList>

// datatool subcommands that use serial ports; each returns the exit status and throws
// cli::UsageError or cli::Failure.
namespace portcommands {

int play(const QStringList &arguments);
int record(const QStringList &arguments);
int gpsSim(const QStringList &arguments);
int ports(const QStringList &arguments);

} // namespace portcommands
