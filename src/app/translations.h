#pragma once

#include <QString>

class QCoreApplication;

// The window's language. Its texts are written in simplified Chinese; other languages
// are a translation file each (data-analyzer_<code>.qm), looked for beside the installed
// program and then in the program itself.
namespace language {

constexpr const char *SOURCE = "zh"; // the language the texts are written in
// The languages the window offers, by code, as --lang takes them.
bool isKnown(const QString &code);
// Installs the window's texts in `code`, with Qt's own texts in the same language
// (qt_zh_CN for Chinese; English needs none), in place of earlier ones. False when a
// translation is missing: the window's texts then stay Chinese, Qt's stay English.
bool install(QCoreApplication *app, const QString &code);
// Takes both away: the texts as written, Qt's in English.
void uninstall(QCoreApplication *app);
// The code installed last; SOURCE before any.
QString current();
// `source` of `context` in `code`, without installing anything: to say something in
// the language the user has just chosen.
QString translate(const QString &code, const char *context, const char *source);

} // namespace language
