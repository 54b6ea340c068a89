/*
 * Builds a table cell holding one word-wrapping, non-interactive label inset 4 by 2, and paints
 * its whole rect blue beneath that label.
 */
#include "screens/rectest/simpleCell.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

simpleCell::simpleCell(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("simple"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    label = new QLabel(this);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    layout->addWidget(label);
}

void simpleCell::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::blue);
}
