/*
 * Wraps a catalogue name and asks the catalogue on every image() call, so each call counts as an
 * image lookup and builds a new icon engine.
 */
#include "uikit/ImageAsset.h"

#include "uikit/AssetCatalogue.h"

ImageAsset::ImageAsset(QString name)
    : m_name(std::move(name))
{
}

QIcon ImageAsset::image() const
{
    auto image = AssetCatalogue::shared().imageNamed(m_name);
    if (!image)
        qFatal("Unable to load image asset named %s.", qPrintable(m_name));
    return *image;
}

std::optional<QIcon> ImageAsset::optionalImage(const QString& name)
{
    return AssetCatalogue::shared().imageNamed(name);
}
