#pragma once

#include <QColor>
#include <QIcon>
#include <QWidget>

#include <optional>

namespace Plenfold {

// A row's image in a square box. Images marked as masks are drawn in the tint
// colour when one is set; other images are drawn as they are.
class RowImageView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor tintColor READ tintColorOrInvalid)
public:
    // Scaling up as well as down fits the image to the box; otherwise it is only
    // ever shrunk.
    RowImageView(const QIcon& image, bool scalesUp, std::optional<qreal> side, QWidget* parent = nullptr);

    void setTintColor(const std::optional<QColor>& color);
    QColor tintColorOrInvalid() const { return m_tint.value_or(QColor()); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QIcon m_image;
    bool m_scalesUp;
    std::optional<QColor> m_tint;
    QSize m_naturalSize;
};

} // namespace Plenfold
