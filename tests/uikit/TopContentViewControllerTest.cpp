#include "uikit/helpers/TopContentViewController.h"

#include <QApplication>
#include <QDialog>
#include <QMainWindow>
#include <QMenu>
#include <QStackedWidget>

#include <gtest/gtest.h>

#include <memory>

// Sheets are presented on the screen the first window shows, whatever came later.
TEST(TopContentViewController, IsTheScreenOfTheFirstWindow)
{
    EXPECT_EQ(topContentViewController(), nullptr) << "no window yet";

    auto main = std::make_unique<QMainWindow>();
    auto* stack = new QStackedWidget;
    auto* login = new QWidget;
    auto* home = new QWidget;
    stack->addWidget(login);
    stack->addWidget(home);
    main->setCentralWidget(stack);
    main->show();
    EXPECT_EQ(topContentViewController(), login);
    stack->setCurrentWidget(home);
    EXPECT_EQ(topContentViewController(), home);

    // Later windows, a sheet over the first and a menu leave it so.
    QWidget floating;
    floating.show();
    auto* sheet = new QDialog(main.get());
    sheet->show();
    QMenu menu;
    menu.addAction(QStringLiteral("导出"));
    menu.popup(QPoint(10, 10));
    EXPECT_EQ(topContentViewController(), home);

    // Once the first window has gone, the next one; a plain window is its own screen.
    main.reset();
    EXPECT_EQ(topContentViewController(), &floating);
}
