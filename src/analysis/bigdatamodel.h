#pragma once

#include "records/recordtable.h"

#include <QAbstractTableModel>
#include <QStringList>
#include <QVector>

// Read-only table over a RecordTable restricted to some of its fields. Shares the
// records' storage (no copy) and formats a cell only when the view asks for it, so
// any number of records opens at once and every cell costs the same.
class BigDataModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    // cols: field names of the table's layout, in column order; unknown names are skipped.
    BigDataModel(RecordTable data, const QStringList &cols, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // Every record, also past the INT_MAX rows that an index can address.
    qint64 recordCount() const { return _data.size(); }
    QString cell(qint64 row, int column) const { return _data.cellText(row, m_fields[column]); }
    // The widest text a cell of the column can show: an integer field's longest value;
    // for f32, a value of up to ten integer digits with its six decimals (wider ones,
    // far beyond what the device measures, are elided).
    QString widestText(int column) const;

private:
    RecordTable _data;
    QVector<int> m_fields;
    QStringList m_names;
};
