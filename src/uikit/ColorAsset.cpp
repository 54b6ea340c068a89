/*
 * Wraps a catalogue name and resolves it once per entry, caching the colour; lookups through
 * optionalColor are not cached.
 */
#include "uikit/ColorAsset.h"

#include "uikit/AssetCatalogue.h"

ColorAsset::ColorAsset(QString name)
    : m_name(std::move(name))
{
}

const QColor& ColorAsset::color() const
{
    // Concurrent first callers wait for the one lookup, and qFatal does not return.
    std::call_once(m_once, [this] {
        const auto color = AssetCatalogue::shared().colorNamed(m_name);
        if (!color)
            qFatal("Unable to load color asset named %s.", qPrintable(m_name));
        m_color = *color;
    });
    return m_color;
}

std::optional<QColor> ColorAsset::optionalColor(const QString& name)
{
    return AssetCatalogue::shared().colorNamed(name);
}
