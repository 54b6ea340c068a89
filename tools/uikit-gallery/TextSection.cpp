#include "Gallery.h"

#include <QLabel>

namespace gallery {

QWidget* textSection()
{
    return section(QStringLiteral("文字 Text"), new QLabel(QStringLiteral("(coming)")));
}

QWidget* fieldsSection()
{
    return section(QStringLiteral("输入框 Fields"), new QLabel(QStringLiteral("(coming)")));
}

} // namespace gallery
