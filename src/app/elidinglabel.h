#pragma once

#include <QLabel>

// A one-line label that takes the width its row gives it and never asks for more: a
// text too long for it ends in "…", and the whole text is its tooltip. For hints and
// warnings whose length the window cannot know, so that they never widen it.
class ElidingLabel : public QLabel
{
public:
    explicit ElidingLabel(QWidget *parent = nullptr);
    void setText(const QString &text);
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};
