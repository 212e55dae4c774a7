#include "dialogs.h"

#include "plotpanels.h"
#include "portfailure.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QRegularExpression>
#include <QInputDialog>

namespace dialogs {

QString openFileName(QWidget *parent, const QString &folder)
{
    return QFileDialog::getOpenFileName(parent, QStringLiteral("选择文件"), folder, QStringLiteral("Data (*.dat);;All (*)"));
}

QString saveFileName(QWidget *parent, const QString &folder)
{
    return QFileDialog::getSaveFileName(parent, QStringLiteral("保存"), QDir(folder).filePath(QStringLiteral("export.csv")),
                                        QStringLiteral("CSV (*.csv)"));
}

QString exportFileName(QWidget *parent, const QString &folder, const QString &name, const QString &filters)
{
    QString chosen;
    QString path = QFileDialog::getSaveFileName(parent, QStringLiteral("导出"), QDir(folder).filePath(name), filters, &chosen);
    // The type chosen in the dialog decides where the name does not.
    const QRegularExpression pattern(QStringLiteral("\\(\\*(\\.[a-z0-9]+)"));
    if (const auto m = pattern.match(chosen); !path.isEmpty() && QFileInfo(path).suffix().isEmpty() && m.hasMatch())
        path += m.captured(1);
    return path;
}

QString imageFile(QWidget *parent, const QString &folder, QSize *size)
{
    const QString path = QFileDialog::getSaveFileName(parent, QStringLiteral("保存图像"), QDir(folder).filePath(QStringLiteral("plot.png")),
                                                      QStringLiteral("PNG (*.png);;SVG (*.svg);;PDF (*.pdf)"));
    if (path.isEmpty())
        return {};
    bool ok = false;
    const QString text = QInputDialog::getText(parent, QStringLiteral("图像尺寸"), QStringLiteral("宽 x 高（像素）:"), QLineEdit::Normal,
                                               QStringLiteral("%1x%2").arg(size->width()).arg(size->height()), &ok);
    if (!ok)
        return {};
    if (!plotpanels::parseImageSize(text, size)) {
        message(parent, QMessageBox::Warning, QStringLiteral("保存图像失败"),
                QStringLiteral("无法识别图像尺寸“%1”：请写作 宽x高，例如 1600x1000。").arg(portfailure::elided(text)));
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
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void message(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.exec();
}

} // namespace dialogs
