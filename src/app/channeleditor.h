#pragma once

#include "analysis/channelset.h"

#include <QDialog>

class QLabel;
class QPushButton;
class QTableWidget;

// "⚙ 通道": the fields' names, units, scales and offsets, and the derived channels with
// their expressions, checked as typed (what is wrong, and where), colours and whether
// they are shown. OK gives a set that reads; nothing is applied before.
class ChannelEditor : public QDialog
{
    Q_OBJECT

public:
    ChannelEditor(const ChannelSet &set, QWidget *parent = nullptr);

    // The set as edited; valid only when the editor checks clean (see problem()).
    ChannelSet result() const;
    // What is wrong with the set as it stands; empty when it reads.
    QString problem() const { return m_problem; }

    QTableWidget *fieldTable() const { return m_fields; }
    QTableWidget *channelTable() const { return m_channels; }

private:
    void addChannel(const ChannelSet::Channel &channel);
    void check();
    // The set from the tables; *error what is wrong.
    bool build(ChannelSet &out, QString *error, int *badRow = nullptr, int *position = nullptr) const;

    RecordLayout m_layout;
    QTableWidget *m_fields;
    QTableWidget *m_channels;
    QLabel *m_status;
    QPushButton *m_ok;
    QString m_problem;
};
