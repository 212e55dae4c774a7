#pragma once

#include <QObject>

class Dataset;
class QPushButton;
class RecordLayout;
class UserPrompts;

// Which channel set the records get: the one saved beside a recording
// (NAME.dat.channels.json) when it opens, else the last one of its layout; a reception
// gets the last one of its layout. "⚙ 通道" edits it; the edited set is saved beside the
// recording and remembered for the layout.
class ChannelController : public QObject
{
    Q_OBJECT

public:
    ChannelController(Dataset &data, UserPrompts &prompts, QPushButton *button, QObject *parent = nullptr);

    // Records of layout are about to be shown from path (empty: a reception): the set
    // they get, applied as they are set.
    void recordsComing(const QString &path, const RecordLayout &layout);
    void edit();
    // A reception has ended into the capture at path: the set it is shown with goes beside
    // it, so that opened again it reads as it was seen.
    void receptionEnded(const QString &path);

private:
    Dataset &m_data;
    UserPrompts &m_prompts;
};
