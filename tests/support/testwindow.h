#pragma once

#include "app/dataanalyzerui.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QList>
#include <QStringList>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

// Settings and capture files of a test go to folders of its own, never the user's:
// set before main(), so before anything asks where they are.
inline const QTemporaryDir testUserHome;
inline const bool testUserFoldersSet = [] {
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(testUserHome.filePath("config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(testUserHome.filePath("data")));
    return true;
}();

// Each test begins from no remembered choices.
inline void clearUserSettings()
{
    QSettings(QSettings::UserScope, QStringLiteral("data-analyzer"), QStringLiteral("data-analyzer")).clear();
}

// The visible buttons narrower than their text and combo boxes narrower than their
// least size under root: what a window too narrow for its controls cuts.
inline QStringList cutControls(const QWidget *root)
{
    QStringList cut;
    for (QAbstractButton *b : root->findChildren<QAbstractButton *>()) {
        if (b->isVisible() && b->width() < b->sizeHint().width())
            cut << QStringLiteral("%1 %2<%3").arg(b->text()).arg(b->width()).arg(b->sizeHint().width());
    }
    for (QComboBox *b : root->findChildren<QComboBox *>()) {
        if (b->isVisible() && b->width() < b->minimumSizeHint().width())
            cut << b->objectName();
    }
    return cut;
}

// The real window with its dialogs answered by the test instead of a person.
class TestWindow : public DataAnalyzerUI
{
public:
    struct Message
    {
        QMessageBox::Icon icon;
        QString title;
        QString text;
        QString detail;
    };

    QStringList openAnswers;      // file names the open dialog returns, in turn; empty: cancel
    QStringList saveAnswers;      // likewise for the save dialog
    QList<bool> yesNoAnswers;     // answers to questions, in turn; none left: No
    QList<QMessageBox::StandardButton> saveDiscardAnswers; // for records that would be lost; none left: Cancel
    QList<Message> messages;      // every message box shown
    QStringList questions;        // every question asked
    QStringList directoryAnswers; // folders the folder dialog returns, in turn; empty: cancel
    QStringList tilesAnswers;     // MBTiles files the base map dialog returns, in turn; empty: cancel
    QList<QPair<QString, QSize>> imageAnswers; // file and size the image dialog returns, in turn
    QStringList exportOffers;     // name|filters of every export dialog
    QList<ChannelSet> channelAnswers; // sets the channel editor returns, in turn; none left: cancel
    int openDialogs = 0;
    int saveDialogs = 0;
    std::function<void(const Message &)> onMessage; // sees the window as the box appears

    // Exports run on a worker: export_csv, then wait until it has finished.
    void exportAndWait()
    {
        export_csv();
        (void)QTest::qWaitFor([this] { return !is_exporting(); }, 30000); // the callers check the outcome
    }

    // A control by its name, as a person finds it by its label.
    template<typename T = QWidget>
    T *control(const char *name) const
    {
        return findChild<T *>(QLatin1String(name));
    }
    LiveController &live() const { return *findChild<LiveController *>(); }
    CursorController &cursors() const { return *findChild<CursorController *>(); }
    PanelSet &panels() const { return *findChild<PanelSet *>(); }
    Dataset &dataset() const { return *findChild<Dataset *>(); }

    QStringList messageTexts() const
    {
        QStringList out;
        for (const Message &m : messages)
            out << m.title + "|" + m.text;
        return out;
    }

protected:
    QString ask_open_file_name() override
    {
        ++openDialogs;
        return openAnswers.isEmpty() ? QString() : openAnswers.takeFirst();
    }
    QString ask_save_file_name() override
    {
        ++saveDialogs;
        return saveAnswers.isEmpty() ? QString() : saveAnswers.takeFirst();
    }
    QString ask_export_file_name(const QString &name, const QString &filters) override
    {
        ++saveDialogs;
        exportOffers << name + "|" + filters;
        return saveAnswers.isEmpty() ? QString() : saveAnswers.takeFirst();
    }
    bool edit_channels(ChannelSet &set) override
    {
        if (channelAnswers.isEmpty())
            return false;
        set = channelAnswers.takeFirst();
        return true;
    }
    QString ask_image_file(QSize *size) override
    {
        if (imageAnswers.isEmpty())
            return {};
        const auto answer = imageAnswers.takeFirst();
        *size = answer.second;
        return answer.first;
    }
    QString ask_tiles_file(const QString &) override
    {
        return tilesAnswers.isEmpty() ? QString() : tilesAnswers.takeFirst();
    }
    QString ask_directory(const QString &, const QString &) override
    {
        return directoryAnswers.isEmpty() ? QString() : directoryAnswers.takeFirst();
    }
    bool ask_yes_no(const QString &title, const QString &text) override
    {
        questions << title + "|" + text;
        return !yesNoAnswers.isEmpty() && yesNoAnswers.takeFirst();
    }
    QMessageBox::StandardButton ask_save_discard(const QString &title, const QString &text) override
    {
        questions << title + "|" + text;
        return saveDiscardAnswers.isEmpty() ? QMessageBox::Cancel : saveDiscardAnswers.takeFirst();
    }
    void show_message(QMessageBox::Icon icon, const QString &title, const QString &text, const QString &detail = {}) override
    {
        messages.append({icon, title, text, detail});
        if (onMessage)
            onMessage(messages.last());
    }
};
