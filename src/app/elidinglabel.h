#pragma once

#include <QLabel>

// A one-line label that takes the width its row gives it and never asks for more: a
// text too long for it ends in "…" (or, for a path, loses its middle, so that the file
// name stays), and the whole text is its tooltip. For hints, warnings and paths whose
// length the window cannot know, so that they never widen it.
class ElidingLabel : public QLabel
{
public:
    explicit ElidingLabel(QWidget *parent = nullptr, Qt::TextElideMode mode = Qt::ElideRight);
    void setText(const QString &text);
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Qt::TextElideMode m_mode;
};
