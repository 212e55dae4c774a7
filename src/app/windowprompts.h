#pragma once

#include "app/userprompts.h"

class QWidget;

// The window's dialogs as a person sees them (file dialogs, message boxes), starting in
// the folder last used. The window is one of these; tests answer in a subclass instead.
class WindowPrompts : public UserPrompts
{
public:
    explicit WindowPrompts(QWidget *parent) : m_parent(parent) {}
    const QString &last_folder() const { return m_last_folder; }

protected:
    QString ask_open_file_name() override;
    QString ask_save_file_name() override;
    QString ask_export_file_name(const QString &name, const QString &filters) override;
    bool ask_yes_no(const QString &title, const QString &text) override;
    QMessageBox::StandardButton ask_save_discard(const QString &title, const QString &text) override;
    void show_message(QMessageBox::Icon icon, const QString &title, const QString &text, const QString &detail = {}) override;
    QString ask_directory(const QString &title, const QString &start) override;
    QString ask_tiles_file(const QString &start) override;
    QString ask_image_file(QSize *size) override;
    void remember_folder(const QString &path) override;
    bool edit_channels(ChannelSet &set) override;

    QString m_last_folder;

private:
    QWidget *m_parent;
};
