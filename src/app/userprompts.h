#pragma once

#include "analysis/channelset.h"

#include <QMessageBox>
#include <QSize>
#include <QString>

// The window's modal dialogs, as the controllers ask for them. The window shows the
// real ones; tests answer them instead of a person.
class UserPrompts
{
public:
    virtual ~UserPrompts() = default;
    virtual QString ask_open_file_name() = 0;
    virtual QString ask_save_file_name() = 0;
    // A file to export to, offered as name, of one of the types of filters (as a file
    // dialog takes them); a name typed without a suffix gets the chosen type's.
    virtual QString ask_export_file_name(const QString &name, const QString &filters) = 0;
    virtual bool ask_yes_no(const QString &title, const QString &text) = 0;
    // Save, Discard or Cancel, for records that would be lost.
    virtual QMessageBox::StandardButton ask_save_discard(const QString &title, const QString &text) = 0;
    // detail: what a reader may want beside the text (what was written where), shown
    // under it.
    virtual void show_message(QMessageBox::Icon icon, const QString &title, const QString &text, const QString &detail = {}) = 0;
    virtual QString ask_directory(const QString &title, const QString &start) = 0;
    // An MBTiles file for the base map; empty: cancelled.
    virtual QString ask_tiles_file(const QString &start) = 0;
    // A file name (.png, .svg or .pdf) and a size in pixels for a panel's image; an
    // empty name cancels.
    virtual QString ask_image_file(QSize *size) = 0;
    // The channel editor on set: true and set changed when the user took a set that reads.
    virtual bool edit_channels(ChannelSet &set) = 0;
    // The folder the dialogs start in, and where the last one chose.
    virtual void remember_folder(const QString &path) = 0;
};
