// Uses only the installed headers and library: opens a menu from a button, checks
// that its window appeared at the button's width, picks nothing and closes it.
#include <Plenfold/Plenfold.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QPushButton button(QStringLiteral("Menu"));
    button.resize(160, 30);
    button.show();

    Plenfold::Menu menu(QStringLiteral("Title"),
                        {Plenfold::MenuItem(QStringLiteral("One"), QIcon(), nullptr, true, [] {}),
                         Plenfold::MenuItem::separator(),
                         Plenfold::MenuItem(QStringLiteral("Two"), QIcon(), nullptr, true, [] {})},
                        std::make_shared<Plenfold::MenuConfiguration>());
    int status = 1;
    QTimer::singleShot(0, [&] {
        menu.show(&button, false);
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top != &button && top->isVisible() && top->width() == button.width())
                status = 0;
        std::printf("Plenfold %s: menu %s\n", PlenfoldVersionString, status == 0 ? "shown" : "NOT shown");
        menu.dismiss(false);
        app.quit();
    });
    app.exec();
    return menu.isShown() ? 1 : status;
}
