/*
 * Decides which ChannelSet the Dataset holds and where that set is stored. Two stores are used: a
 * file beside the recording and the user settings, keyed by layout name. When records are coming,
 * the file wins over the settings; after an edit both are written, the file only if a recording is
 * open and no reception is running. A failed save is reported but does not stop the set from being
 * applied.
 */
#include "app/channelcontroller.h"

#include "analysis/dataset.h"
#include "analysis/usersettings.h"
#include "app/userprompts.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QPushButton>

namespace {

// JSON that is absent or malformed gives a document that is not an object, so the plain set of the
// layout stays. A failed fromJson is followed by a new set, so nothing half read is used.
ChannelSet remembered(const RecordLayout &layout)
{
    ChannelSet set(layout);
    const QJsonDocument doc = QJsonDocument::fromJson(UserSettings::channels(layout.name()));
    QString ignored;
    if (doc.isObject() && !ChannelSet::fromJson(doc.object(), layout, set, &ignored))
        set = ChannelSet(layout);
    return set;
}

} // namespace

ChannelController::ChannelController(Dataset &data, UserPrompts &prompts, QPushButton *button, QObject *parent)
    : QObject(parent), m_data(data), m_prompts(prompts)
{
    connect(button, &QPushButton::clicked, this, &ChannelController::edit);
}

void ChannelController::recordsComing(const QString &path, const RecordLayout &layout)
{
    const QString beside = ChannelSet::fileFor(path);
    ChannelSet set = remembered(layout);
    QString error;
    // The file is read only if it exists; without one the remembered set stands.
    if (!path.isEmpty() && QFileInfo::exists(beside) && !ChannelSet::fromFile(beside, layout, set, &error)) {
        // A file that does not read is said, and the records are shown as they are.
        set = ChannelSet(layout);
        m_prompts.show_message(QMessageBox::Warning, tr("通道文件"), tr("通道文件未读取：%1").arg(error));
    }
    m_data.setChannels(set, false);
}

void ChannelController::receptionEnded(const QString &path)
{
    const ChannelSet &set = m_data.channels();
    QString error;
    // An identity set changes nothing and gets no file; a set for another layout would not fit
    // this capture.
    if (!path.isEmpty() && !set.isIdentity() && set.layout() == m_data.layout() && !set.save(ChannelSet::fileFor(path), &error))
        m_prompts.show_message(QMessageBox::Warning, tr("通道"), tr("通道设置已应用，但未能保存在记录旁：%1").arg(error));
}

void ChannelController::edit()
{
    if (!m_data.layout().isValid()) {
        m_prompts.show_message(QMessageBox::Information, tr("提示"), tr("请先打开数据文件或开始接收：通道属于记录的版本和模式。"));
        return;
    }
    // The dialog works on a copy, so cancelling leaves the dataset as it was.
    ChannelSet set = m_data.channels().layout() == m_data.layout() ? m_data.channels() : ChannelSet(m_data.layout());
    if (!m_prompts.edit_channels(set))
        return;
    QString error;
    if (!set.check(&error)) {
        m_prompts.show_message(QMessageBox::Warning, tr("通道"), error); // nothing applied
        return;
    }
    UserSettings::saveChannels(set.layout().name(), QJsonDocument(set.toJson()).toJson(QJsonDocument::Compact));
    // Beside the recording, where it can be written; a reception's capture gets it once it has ended.
    if (!m_data.path().isEmpty() && !m_data.isReceiving() && !set.save(ChannelSet::fileFor(m_data.path()), &error))
        m_prompts.show_message(QMessageBox::Warning, tr("通道"), tr("通道设置已应用，但未能保存在记录旁：%1").arg(error));
    m_data.setChannels(set);
}
