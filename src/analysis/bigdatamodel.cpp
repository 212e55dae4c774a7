#include "analysis/bigdatamodel.h"

BigDataModel::BigDataModel(RecordTable data, const QStringList &cols, QObject *parent)
    : QAbstractTableModel(parent), _data(std::move(data))
{
    for (const QString &name : cols) {
        const int field = _data.layout().indexOf(name);
        if (field >= 0) {
            m_fields.append(field);
            m_names.append(name);
        }
    }
}

int BigDataModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: cells have no children, or a view would see an endless tree.
    if (parent.isValid())
        return 0;
    // Qt's views address rows with int: a table of more than INT_MAX records reports
    // INT_MAX rows, and the records past them are not reachable through this model.
    return int(std::min<qsizetype>(_data.size(), std::numeric_limits<int>::max()));
}

int BigDataModel::columnCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    return int(m_fields.size());
}

QVariant BigDataModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount() || index.column() >= m_fields.size())
        return {};
    return _data.cellText(index.row(), m_fields[index.column()]);
}

QVariant BigDataModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= m_names.size())
        return {};
    return m_names[section];
}

Qt::ItemFlags BigDataModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QString BigDataModel::widestText(int column) const
{
    switch (_data.layout().fields().at(m_fields[column]).type) {
    case FieldType::U32: return QStringLiteral("4294967295");
    case FieldType::I32: return QStringLiteral("-2147483648");
    case FieldType::U16: return QStringLiteral("65535");
    case FieldType::F32: return QStringLiteral("-2147483648.000000");
    case FieldType::F64: return QStringLiteral("-2.147483648e+09");
    }
    return {};
}
