#pragma once

#include "analysis/bigdatamodel.h"

#include <QObject>
#include <QTimer>

#include <memory>

class Dataset;
class PanelSet;
class QTabWidget;
class RecordTableView;

// Feeds the table the dataset's records: a new model with the dataset's columns when
// its records are replaced or its channels change, and, as it grows (a reception, a
// file being written), the records since, at most four times a second and only while
// the table is on screen. A table that showed its last row goes on showing the last
// rows; during a reception it follows as the panels do, and dragging its scroll bar
// looks back, as a pan does.
class TableFeed : public QObject
{
    Q_OBJECT

public:
    // receiving: whether a reception is running, as the window keeps it.
    TableFeed(const Dataset &data, PanelSet &panels, RecordTableView *view, QTabWidget *tabs, const bool &receiving,
              QObject *parent = nullptr);

    // The model shown (none before the first records).
    const std::unique_ptr<BigDataModel> &model() const { return m_model; }
    // A new model over the dataset's records restricted to cols, columns sized anew.
    void refresh(const QStringList &cols);
    // Takes in the records that came since the model was made.
    void showGrowth();

private:
    const Dataset &m_data;
    PanelSet &m_panels;
    RecordTableView *m_view;
    QTabWidget *m_tabs;
    const bool &m_receiving;
    std::unique_ptr<BigDataModel> m_model;
    QTimer m_later;
};
