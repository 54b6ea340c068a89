#pragma once

#include <QColor>
#include <QHash>
#include <QIcon>
#include <QString>

#include <atomic>
#include <optional>

// The catalogue of named colours and images built into the program (resources/images):
// one colour table and one SVG file per image. Entries are found by name; a missing
// name gives nothing here, and the typed accessors decide what that means.
class AssetCatalogue {
public:
    // The catalogue of the program, loaded once on first use from any thread.
    static const AssetCatalogue& shared();

    std::optional<QColor> colorNamed(const QString& name) const;
    std::optional<QIcon> imageNamed(const QString& name) const;
    // Where the image's SVG file lives in the resources ("" when there is none).
    QString imagePath(const QString& name) const;

    QStringList colorNames() const;

    // How often the catalogue was asked, so tests can see what is cached and what is not.
    int colorLookups() const { return m_colorLookups.load(); }
    int imageLookups() const { return m_imageLookups.load(); }

    // Reads "#RRGGBB" or "#RRGGBBAA" (alpha last, as the colour table writes it).
    static std::optional<QColor> parseColor(const QString& text);

private:
    AssetCatalogue();

    QHash<QString, QColor> m_colors;
    mutable std::atomic<int> m_colorLookups{0};
    mutable std::atomic<int> m_imageLookups{0};
};
