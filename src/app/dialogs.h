#pragma once

#include <QMessageBox>
#include <QSize>
#include <QString>

class QWidget;

// The real modal dialogs behind the window's UserPrompts, over parent.
namespace dialogs {

QString openFileName(QWidget *parent, const QString &folder);
QString saveFileName(QWidget *parent, const QString &folder);
// The type offered first is the one of name's suffix; choosing another type gives the
// name that type's suffix.
QString exportFileName(QWidget *parent, const QString &folder, const QString &name, const QString &filters);
// The suffix of a filter such as "HDF5 (*.h5)", with its dot; empty for none.
QString filterSuffix(const QString &filter);
// A .png, .svg or .pdf name and a size, asked for in turn; empty when cancelled or the
// size cannot be read (which is said).
QString imageFile(QWidget *parent, const QString &folder, QSize *size);
QString directory(QWidget *parent, const QString &title, const QString &start);
QString tilesFile(QWidget *parent, const QString &start);
bool yesNo(QWidget *parent, const QString &title, const QString &text);
QMessageBox::StandardButton saveDiscard(QWidget *parent, const QString &title, const QString &text);
void message(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text, const QString &detail = {});

} // namespace dialogs
