#pragma once

#include <QObject>
#include <QStringList>

class QToolButton;

// The recently opened files, newest first, in the menu of a button; choosing one asks
// for it to be opened. At most a fixed number are kept, each once.
class RecentFiles : public QObject
{
    Q_OBJECT

public:
    RecentFiles(QToolButton *button, int keep, QObject *parent = nullptr);

    void set(const QStringList &files);
    void add(const QString &path);
    const QStringList &files() const { return m_files; }

signals:
    void chosen(const QString &path);

private:
    void fill();

    QToolButton *m_button;
    int m_keep;
    QStringList m_files;
};
