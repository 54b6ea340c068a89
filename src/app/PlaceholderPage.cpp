/*
 * Builds a page with a bold, centred title over a grey, wrapped note, both centred vertically.
 * Subclasses give the two texts and may add more widgets through contentLayout().
 */
#include "app/PlaceholderPage.h"

#include <QLabel>
#include <QVBoxLayout>

PlaceholderPage::PlaceholderPage(const QString& title, const QString& note, QWidget* parent)
    : QWidget(parent)
    , m_layout(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("placeholderPage"));
    auto* heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("placeholderTitle"));
    QFont font = heading->font();
    font.setPixelSize(20);
    font.setBold(true);
    heading->setFont(font);
    heading->setAlignment(Qt::AlignCenter);
    auto* line = new QLabel(note, this);
    line->setObjectName(QStringLiteral("placeholderNote"));
    line->setAlignment(Qt::AlignCenter);
    line->setWordWrap(true);
    line->setStyleSheet(QStringLiteral("color: #8a8f99;"));
    // The equal stretches above and below keep the title and note in the middle of whatever height
    // the page gets.
    m_layout->addStretch(1);
    m_layout->addWidget(heading);
    m_layout->addSpacing(8);
    m_layout->addWidget(line);
    m_layout->addStretch(1);
}
