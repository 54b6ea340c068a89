#pragma once

#include <QProxyStyle>

// The desktop's own style, with one difference in how a picture is found: the arrow of
// a menu bar too narrow for its menus. The toolkit reads its pictures by asking every
// image-format plugin whether it reads PNG, which loads all of them (some milliseconds)
// while the main window builds its menu bar; here the same pictures are read as PNG
// straight away. What is drawn is the same.
class KitApplicationStyle : public QProxyStyle {
public:
    KitApplicationStyle();

    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;

    // Makes it the application's style; before the first window is built.
    static void install();
};
