#pragma once

#include <QIcon>
#include <QLineEdit>

// The record list's search field. It draws its search image at the left, and it sits in a
// box (the view two levels up) that is see-through while the user types and takes the
// page's background colour when typing ends. While editing, the text is inset on both
// sides by the field's x in its parent plus the search image's width plus 20, in logical
// pixels.
class SearchCustomTextFiledCell : public QLineEdit {
    Q_OBJECT
public:
    explicit SearchCustomTextFiledCell(QWidget* parent = nullptr);

    // An empty size takes the image's own size.
    void setSearchButtonImage(const QIcon& image, QSize logicalSize = {});
    const QIcon& searchButtonImage() const { return m_image; }
    // The horizontal inset of the text while editing.
    int editingInset() const;

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* box() const;

    QIcon m_image;
    QSize m_imageSize;
};
