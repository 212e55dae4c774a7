#pragma once

#include "analysis/bigdatamodel.h"

#include <QAbstractTableModel>
#include <QPointer>
#include <QTableView>

class QScrollBar;

// The rows of a BigDataModel that fit on screen, from a first record on: what the
// view's own model holds, so Qt's views and headers keep nothing per record.
class RecordWindowModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit RecordWindowModel(QObject *parent = nullptr) : QAbstractTableModel(parent) {}

    void setSource(BigDataModel *source);
    BigDataModel *source() const { return m_source; }
    qint64 total() const;
    qint64 offset() const { return m_offset; }
    int pageRows() const { return m_rows; }
    // Shows the records from first on (clamped so that the window stays full).
    void setOffset(qint64 first);
    void setPageRows(int rows);
    qint64 maxOffset() const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    QPointer<BigDataModel> m_source;
    qint64 m_offset = 0;
    int m_rows = 1;
};

// A table of any number of records (a billion and more): the view shows a window of
// the records (RecordWindowModel) and a scroll bar of its own, beside the view (see
// withScrollBar), moves the window over all of them. Arrow, Page Up/Down and Ctrl+Home/End keys and the wheel move through
// the records as in any table.
class RecordTableView : public QTableView
{
    Q_OBJECT

public:
    explicit RecordTableView(QWidget *parent = nullptr);
    ~RecordTableView() override;
    // A widget holding the view and, beside it, the scroll bar over all records.
    QWidget *withScrollBar();

    // The records' model; nullptr shows nothing.
    void setRecordModel(BigDataModel *model);
    // Each column as wide as the widest value its field can hold (or its header), so
    // values far down the table are not cut.
    void sizeColumnsForFields();
    BigDataModel *recordModel() const { return m_window->source(); }
    QScrollBar *recordScrollBar() const { return m_bar; }
    // The record shown in the first row, and moving there.
    qint64 firstRecord() const { return m_window->offset(); }
    void scrollToRecord(qint64 first);
    // The record of the current cell, or -1.
    qint64 currentRecord() const { return m_current; }
    // The selected cells to the clipboard as tab-separated text, a line a row (Ctrl+C).
    void copySelection() const;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;

private:
    void fitRows();
    void syncBar();
    void moveCurrentTo(qint64 record, int column);

    RecordWindowModel *m_window;
    QScrollBar *m_bar;
    qint64 m_current = -1;
    bool m_moving = false;
    bool m_fromBar = false;
    qint64 m_wheelRemainder = 0;
};
