#pragma once

#include <QString>
#include <QWidget>

// One titled part of the gallery page. Each part of the toolkit adds a section.
namespace gallery {

QWidget* section(const QString& title, QWidget* content);
// A small caption under a sample.
QWidget* captioned(QWidget* sample, const QString& caption);

QWidget* colorsSection();
QWidget* imagesSection();
QWidget* textSection();
QWidget* fieldsSection();

} // namespace gallery
