// plenfold-shot: shows a popup menu with a title, a selected row, a disabled row, a
// separator and a list longer than its maximum height (scrolled a little), over a
// small window, and writes a PNG of that part of the screen.
//
//   plenfold-shot OUTPUT.png            (under X11, e.g. Xvfb; offscreen also works,
//                                        composing the two windows itself)
#include <Plenfold/Plenfold.h>

#include <QAbstractScrollArea>
#include <QCursor>
#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

namespace {

class ShotConfiguration : public Plenfold::MenuConfiguration {
public:
    std::optional<qreal> maximumContentHeight() const override { return 200; }
    qreal menuItemHoverCornerRadius() const override { return 4; }
    Plenfold::EdgeInsets menuItemHoverEdgeInsets() const override { return {2, 8, 2, 8}; }
};

// A simple mask image (a speech bubble); the menu tints it.
QIcon bubbleIcon()
{
    QPixmap pixmap(48, 48);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::black);
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(4, 6, 40, 28), 8, 8);
    painter.drawPolygon(QPolygonF({QPointF(12, 32), QPointF(24, 32), QPointF(10, 44)}));
    painter.end();
    QIcon icon(pixmap);
    icon.setIsMask(true);
    return icon;
}

void wait(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: plenfold-shot OUTPUT.png\n");
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);

    QWidget parent;
    parent.setWindowTitle(QStringLiteral("Plenfold"));
    parent.setStyleSheet(QStringLiteral("background: #f2f2f2;"));
    auto* layout = new QVBoxLayout(&parent);
    auto* button = new QPushButton(QStringLiteral("识别语言 Language"));
    button->setFixedSize(240, 36);
    layout->addWidget(button, 0, Qt::AlignHCenter | Qt::AlignTop);
    layout->addStretch();
    parent.resize(420, 400);
    parent.move(40, 40);
    parent.show();
    wait(200);

    const QIcon icon = bubbleIcon();
    QList<Plenfold::MenuItem> items{
        Plenfold::MenuItem(QStringLiteral("普通话"), icon, nullptr, true, [] {}),
        Plenfold::MenuItem(QStringLiteral("English"), icon, nullptr, true, [] {}),
        Plenfold::MenuItem(QStringLiteral("粤语 (不可用)"), icon, nullptr, true, [] {}),
        Plenfold::MenuItem::separator(),
        Plenfold::MenuItem(QStringLiteral("日本語"), QIcon(), nullptr, true, [] {}),
        Plenfold::MenuItem(QStringLiteral("Français"), QIcon(), nullptr, true, [] {}),
        Plenfold::MenuItem(QStringLiteral("Deutsch"), QIcon(), nullptr, true, [] {}),
        Plenfold::MenuItem(QStringLiteral("Español"), QIcon(), nullptr, true, [] {}),
    };
    items[2].isEnabled = false;
    Plenfold::Menu menu(QStringLiteral("选择语言"), items, std::make_shared<ShotConfiguration>());
    menu.selectItem(0);
    menu.show(button, false);
    wait(200);

    QWidget* menuWindow = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->inherits("Plenfold::Window") && top->isVisible())
            menuWindow = top;
    if (!menuWindow) {
        std::fprintf(stderr, "plenfold-shot: the menu did not open\n");
        return 1;
    }
    if (auto* list = menuWindow->findChild<QAbstractScrollArea*>())
        list->verticalScrollBar()->setValue(14);
    // Point at the "English" row so that its hover highlight shows (a real pointer move
    // under X11; the offscreen platform has no pointer).
    for (QWidget* row : menuWindow->findChildren<QWidget*>())
        if (row->inherits("Plenfold::MenuElement") && row->y() > 30 && row->y() < 60)
            QCursor::setPos(row->mapToGlobal(row->rect().center()));
    wait(400);

    const QRect area = parent.frameGeometry().united(menuWindow->geometry()).adjusted(-10, -10, 10, 10);
    QPixmap shot;
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        shot = QPixmap(area.size());
        shot.fill(Qt::darkGray);
        QPainter painter(&shot);
        painter.drawPixmap(parent.geometry().topLeft() - area.topLeft(), parent.grab());
        painter.drawPixmap(menuWindow->geometry().topLeft() - area.topLeft(), menuWindow->grab());
    } else {
        shot = parent.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    }
    if (!shot.save(output)) {
        std::fprintf(stderr, "plenfold-shot: cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("%s\n", argv[1]);
    return 0;
}
