/*
 * Wraps Qt's file, folder, text and message boxes as free functions that block until the user
 * answers. The functions that ask for a path return an empty string when the user cancels, so
 * callers need one test. The export dialog also keeps file name and file type in agreement, using
 * filterSuffix to read the suffix out of a filter's text.
 */
#include "app/dialogs.h"

#include "plots/plotpanels.h"
#include "acquisition/portfailure.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QRegularExpression>
#include <QInputDialog>
#include <QLineEdit>

namespace dialogs {

QString openFileName(QWidget *parent, const QString &folder)
{
    return QFileDialog::getOpenFileName(parent, QCoreApplication::translate("dialogs", "选择文件"), folder, QStringLiteral("Data (*.dat);;All (*)"));
}

QString tilesFile(QWidget *parent, const QString &start)
{
    return QFileDialog::getOpenFileName(parent, QCoreApplication::translate("dialogs", "选择底图 (MBTiles)"), start, QStringLiteral("MBTiles (*.mbtiles);;All (*)"));
}

QString saveFileName(QWidget *parent, const QString &folder)
{
    return QFileDialog::getSaveFileName(parent, QCoreApplication::translate("dialogs", "保存"), QDir(folder).filePath(QStringLiteral("export.csv")),
                                        QStringLiteral("CSV (*.csv)"));
}

// Gives the first suffix of a filter, dot included. In "CSV (*.csv)" the "(*." is at 4 and the ")"
// at 10, so 4 characters from position 6 are taken: ".csv". "(*.a *.b)" gives ".a", and "All (*)"
// gives an empty string.
QString filterSuffix(const QString &filter)
{
    const qsizetype star = filter.indexOf(QLatin1String("(*."));
    if (star < 0)
        return {};
    const qsizetype end = filter.indexOf(QRegularExpression(QStringLiteral("[ )]")), star + 2);
    return filter.mid(star + 2, end < 0 ? -1 : end - star - 2);
}

QString exportFileName(QWidget *parent, const QString &folder, const QString &name, const QString &filters)
{
    QFileDialog dialog(parent, QCoreApplication::translate("dialogs", "导出"), folder, filters);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setObjectName(QStringLiteral("export_dialog"));
    const QStringList list = filters.split(QStringLiteral(";;"));
    // The type shown is the name's, and a type chosen renames the file to it, so the two
    // never disagree.
    for (const QString &filter : list) {
        // suffix() has no dot while filterSuffix keeps it, hence the one added here. A name
        // without a suffix compares as "." and leaves the dialog's own first filter selected.
        if (filterSuffix(filter).compare(QLatin1Char('.') + QFileInfo(name).suffix(), Qt::CaseInsensitive) == 0)
            dialog.selectNameFilter(filter);
    }
    dialog.selectFile(name);
    QString typed = name;
    // "fileNameEdit" is the name of the edit inside Qt's own dialog. A native dialog may not have
    // it; typed then stays the proposed name, and a change of type works from that.
    if (auto *edit = dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
        QObject::connect(edit, &QLineEdit::textChanged, &dialog, [&typed](const QString &text) { typed = text; });
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&](const QString &filter) {
        const QString suffix = filterSuffix(filter);
        if (suffix.isEmpty() || typed.isEmpty())
            return;
        const QFileInfo info(typed);
        // Swaps the last suffix: "run.csv" loses 3 + 1 characters to give "run", then takes the
        // chosen filter's suffix. A name without one is kept whole and extended.
        const QString stem = info.suffix().isEmpty() ? typed : typed.left(typed.size() - info.suffix().size() - 1);
        dialog.selectFile(stem + suffix);
    });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    QString path = dialog.selectedFiles().first();
    // The type chosen in the dialog decides where the name does not.
    if (const QString suffix = filterSuffix(dialog.selectedNameFilter()); QFileInfo(path).suffix().isEmpty() && !suffix.isEmpty())
        path += suffix;
    return path;
}

// size works both ways: it fills the prompt, as in "1600x1000", and receives the parsed answer.
// Cancelling the size prompt or entering text that cannot be parsed also returns an empty path, so
// the caller sees it as a cancelled save.
QString imageFile(QWidget *parent, const QString &folder, QSize *size)
{
    const QString path = QFileDialog::getSaveFileName(parent, QCoreApplication::translate("dialogs", "保存图像"), QDir(folder).filePath(QStringLiteral("plot.png")),
                                                      QStringLiteral("PNG (*.png);;SVG (*.svg);;PDF (*.pdf)"));
    if (path.isEmpty())
        return {};
    bool ok = false;
    const QString text = QInputDialog::getText(parent, QCoreApplication::translate("dialogs", "图像尺寸"), QCoreApplication::translate("dialogs", "宽 x 高（像素）:"), QLineEdit::Normal,
                                               QStringLiteral("%1x%2").arg(size->width()).arg(size->height()), &ok);
    if (!ok)
        return {};
    if (!plotpanels::parseImageSize(text, size)) {
        message(parent, QMessageBox::Warning, QCoreApplication::translate("dialogs", "保存图像失败"),
                QCoreApplication::translate("dialogs", "无法识别图像尺寸“%1”：请写作 宽x高，例如 1600x1000。").arg(portfailure::elided(text)));
        return {};
    }
    return path;
}

QString directory(QWidget *parent, const QString &title, const QString &start)
{
    return QFileDialog::getExistingDirectory(parent, title, start);
}

bool yesNo(QWidget *parent, const QString &title, const QString &text)
{
    // Closing the box without choosing counts as No.
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

QMessageBox::StandardButton saveDiscard(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, parent);
    // Enter saves, the choice that loses nothing; Escape gives Cancel.
    box.setDefaultButton(QMessageBox::Save);
    return QMessageBox::StandardButton(box.exec());
}

void message(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text, const QString &detail)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.setInformativeText(detail);
    box.exec();
}

} // namespace dialogs
