#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

class QCoreApplication;

// The window's language. Its texts are written in simplified Chinese; other languages
// are a translation file each (data-analyzer_<code>.qm), looked for beside the installed
// program and then in the program itself.
namespace language {

constexpr const char *SOURCE = "zh"; // the language the texts are written in
// The languages the window offers, by code as --lang takes them: SOURCE, then those a
// translation file is found for.
QStringList available();
bool isKnown(const QString &code);
// A language's name in that language, for whoever cannot read the others.
QString nameOf(const QString &code);
// Installs the window's texts in `code`, with Qt's own texts in the same language
// (qt_zh_CN for Chinese; English needs none), in place of earlier ones. False when a
// translation is missing: without the window's, its texts stay Chinese (and current()
// says so); without Qt's, Qt's stay English.
bool install(QCoreApplication *app, const QString &code);
// Takes both away: the texts as written, Qt's in English.
void uninstall(QCoreApplication *app);
// The n to give tr() for a text that counts n things (its %1): a language's singular or
// plural form is chosen by it, for counts beyond tr()'s int too.
inline int count(qint64 n)
{
    return n > 2 ? 2 : int(n);
}
// The code installed last; SOURCE before any.
QString current();
// `source` of `context` in `code`, without installing anything: to say something in
// the language the user has just chosen.
QString translate(const QString &code, const char *context, const char *source);

} // namespace language
