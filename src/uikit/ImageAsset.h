#pragma once

#include <QIcon>
#include <QString>

#include <optional>

// One named image of the catalogue. The image is looked up again on every access (the
// icon shares its data with Qt's cache, so this is cheap); a name the catalogue lacks
// is a build fault and stops the program.
class ImageAsset {
public:
    explicit ImageAsset(QString name);

    const QString& name() const { return m_name; }
    QIcon image() const;

    // The image of that name, or nothing when the catalogue lacks it.
    static std::optional<QIcon> optionalImage(const QString& name);

private:
    QString m_name;
};
