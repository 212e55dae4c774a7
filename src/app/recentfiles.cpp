/*
 * Keeps a bounded list of paths and rebuilds the button's menu from it after each change. The
 * constructor already does so, which is why the button must have its menu by then.
 */
#include "app/recentfiles.h"

#include <QFileInfo>
#include <QMenu>
#include <QToolButton>

RecentFiles::RecentFiles(QToolButton *button, int keep, QObject *parent)
    : QObject(parent), m_button(button), m_keep(keep)
{
    fill();
}

void RecentFiles::set(const QStringList &files)
{
    m_files = files.mid(0, m_keep);
    fill();
}

void RecentFiles::add(const QString &path)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    // Removed first, so a path added again moves to the front: a, b becomes b, a.
    m_files.removeAll(absolute);
    m_files.prepend(absolute);
    while (m_files.size() > m_keep)
        m_files.removeLast();
    fill();
}

void RecentFiles::fill()
{
    QMenu *menu = m_button->menu();
    menu->clear();
    for (const QString &path : std::as_const(m_files))
        menu->addAction(path, this, [this, path] { emit chosen(path); });
    if (!m_files.isEmpty()) {
        menu->addSeparator();
        menu->addAction(tr("清除列表"), this, [this] { set({}); });
    }
    m_button->setEnabled(!m_files.isEmpty());
}
