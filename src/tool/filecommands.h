#pragma once

#include <QStringList>

// datatool subcommands that work on files; each returns the exit status and throws
// cli::UsageError or cli::Failure.
namespace filecommands {

int info(const QStringList &arguments);
int csv(const QStringList &arguments);
int gen(const QStringList &arguments);

} // namespace filecommands
