#pragma once

#include <QColor>
#include <QString>

#include <mutex>
#include <optional>

// One named colour of the catalogue. The colour is looked up on first access and kept
// for the life of the process; a name the catalogue lacks is a build fault and stops
// the program.
class ColorAsset {
public:
    explicit ColorAsset(QString name);
    ColorAsset(const ColorAsset&) = delete;
    ColorAsset& operator=(const ColorAsset&) = delete;

    const QString& name() const { return m_name; }
    const QColor& color() const;

    // The colour of that name, or nothing when the catalogue lacks it.
    static std::optional<QColor> optionalColor(const QString& name);

private:
    QString m_name;
    mutable std::once_flag m_once;
    mutable QColor m_color;
};
