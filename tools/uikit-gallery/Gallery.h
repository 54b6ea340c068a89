#pragma once

#include <QFont>
#include <QGridLayout>
#include <QString>
#include <QWidget>

// One titled part of the gallery page. Each part of the toolkit adds a section.
namespace gallery {

QWidget* section(const QString& title, QWidget* content);
// A font of that many pixels.
QFont pixelFont(int size, bool bold = false);
// A grid for samples; on a white card when asked, as the screens show fields.
QGridLayout* grid(QWidget* holder, bool whiteCard = false);
// A small caption under a sample.
QWidget* captioned(QWidget* sample, const QString& caption);

QWidget* colorsSection();
QWidget* imagesSection();
QWidget* textSection();
QWidget* fieldsSection();
QWidget* richTextSection();
QWidget* controlsSection();

} // namespace gallery
