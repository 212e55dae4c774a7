/*
 * Answers the controllers' questions with real dialogs: each request goes on to a function in
 * dialogs, or to a ChannelEditor, with m_parent as the parent widget. The file dialogs are handed
 * m_last_folder, which remember_folder sets.
 */
#include "app/windowprompts.h"

#include "app/channeleditor.h"

#include "app/dialogs.h"

#include <QFileInfo>

QString WindowPrompts::ask_open_file_name()
{
    return dialogs::openFileName(m_parent, m_last_folder);
}

QString WindowPrompts::ask_save_file_name()
{
    return dialogs::saveFileName(m_parent, m_last_folder);
}

QString WindowPrompts::ask_export_file_name(const QString &name, const QString &filters)
{
    return dialogs::exportFileName(m_parent, m_last_folder, name, filters);
}

QString WindowPrompts::ask_image_file(QSize *size)
{
    return dialogs::imageFile(m_parent, m_last_folder, size);
}

QString WindowPrompts::ask_tiles_file(const QString &start)
{
    // A start given by the caller wins; only an empty one falls back to the last folder.
    return dialogs::tilesFile(m_parent, start.isEmpty() ? m_last_folder : start);
}

QString WindowPrompts::ask_directory(const QString &title, const QString &start)
{
    return dialogs::directory(m_parent, title, start);
}

QMessageBox::StandardButton WindowPrompts::ask_save_discard(const QString &title, const QString &text)
{
    return dialogs::saveDiscard(m_parent, title, text);
}

bool WindowPrompts::ask_yes_no(const QString &title, const QString &text)
{
    return dialogs::yesNo(m_parent, title, text);
}

void WindowPrompts::show_message(QMessageBox::Icon icon, const QString &title, const QString &text, const QString &detail)
{
    dialogs::message(m_parent, icon, title, text, detail);
}

void WindowPrompts::remember_folder(const QString &path)
{
    // Only the folder part is kept: /data/a.dat gives /data. A folder passed without a trailing
    // slash gives its parent.
    m_last_folder = QFileInfo(path).absolutePath();
}

bool WindowPrompts::edit_channels(ChannelSet &set)
{
    ChannelEditor editor(set, m_parent);
    if (editor.exec() != QDialog::Accepted)
        return false;
    // Reached only when the dialog was accepted; any other way out has returned false without this
    // assignment.
    set = editor.result();
    return true;
}
