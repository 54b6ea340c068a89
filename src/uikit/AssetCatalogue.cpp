/*
 * Loads the colour table from the program's resources once, into a name-to-colour hash, and
 * answers colour lookups from it. Images are not preloaded: each request resolves the name to an
 * SVG resource path and wraps it in a new icon engine. Both kinds of lookup bump atomic counters,
 * even when the name is missing.
 */
#include "uikit/AssetCatalogue.h"

#include "foundation/log/LogHelper.h"
#include "uikit/CatalogueIconEngine.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString kColorTable = QStringLiteral(":/catalogue/colors.json");

QString imageFile(const QString& name)
{
    return QStringLiteral(":/catalogue/%1.svg").arg(name);
}

} // namespace

const AssetCatalogue& AssetCatalogue::shared()
{
    static const AssetCatalogue catalogue;
    return catalogue;
}

AssetCatalogue::AssetCatalogue()
{
    QFile file(kColorTable);
    // Without the table the hash stays empty, and every colour lookup gives nothing.
    if (!file.open(QIODevice::ReadOnly)) {
        KITLOG("AssetCatalogue: the colour table is missing from the program");
        return;
    }
    // JSON that does not parse, or that has no "colors" object, also leaves the hash empty, and
    // nothing is logged.
    const QJsonObject colors = QJsonDocument::fromJson(file.readAll()).object().value("colors").toObject();
    for (auto it = colors.begin(); it != colors.end(); ++it) {
        if (auto color = parseColor(it.value().toString()))
            m_colors.insert(it.key(), *color);
        else
            KITLOG("AssetCatalogue: unreadable colour", it.key(), it.value().toString());
    }
}

std::optional<QColor> AssetCatalogue::parseColor(const QString& text)
{
    if (!text.startsWith('#') || (text.size() != 7 && text.size() != 9))
        return std::nullopt;
    bool ok = false;
    const uint value = text.mid(1).toUInt(&ok, 16);
    if (!ok)
        return std::nullopt;
    // With six digits, "#FF8000" gives red 255, green 128 and blue 0; eight digits put alpha in
    // the low byte, so "#FF800080" adds alpha 128.
    if (text.size() == 7)
        return QColor::fromRgb((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
    return QColor::fromRgb((value >> 24) & 0xFF, (value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
}

std::optional<QColor> AssetCatalogue::colorNamed(const QString& name) const
{
    ++m_colorLookups;
    const auto it = m_colors.constFind(name);
    if (it == m_colors.constEnd())
        return std::nullopt;
    return *it;
}

QString AssetCatalogue::imagePath(const QString& name) const
{
    const QString path = imageFile(name);
    return QFile::exists(path) ? path : QString();
}

std::optional<QIcon> AssetCatalogue::imageNamed(const QString& name) const
{
    ++m_imageLookups;
    const QString path = imagePath(name);
    if (path.isEmpty())
        return std::nullopt;
    return QIcon(new CatalogueIconEngine(path));
}

QStringList AssetCatalogue::colorNames() const
{
    // QHash keys come back in no set order, so they are sorted.
    QStringList names = m_colors.keys();
    names.sort();
    return names;
}
