#include "support/TestSupport.h"
#include "uikit/Asset.h"
#include "uikit/controls/KitPlainAlertController.h"
#include "uikit/controls/KitSheetFrame.h"

#include <QApplication>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

void pump()
{
    testsupport::processEventsUntil([] { return false; }, std::chrono::milliseconds(30));
}

// The window under a sheet as drawn: its own content (one flat colour here) and the
// layer over it.
QImage drawnWindow(QWidget& window)
{
    QImage image(window.size(), QImage::Format_RGB32);
    window.render(&image);
    return image;
}

} // namespace

// A sheet opened over a window dims it and draws its shadow there; it has an edge of its
// own; closing it gives the window back as it was, and it stays centred as the window
// grows.
TEST(SheetFrame, SheetDimsItsWindowHasAnEdgeAndLeavesNothingBehind)
{
    KitSheetFrame::install();
    KitSheetFrame::install(); // once is enough; twice changes nothing
    QWidget window;
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, Qt::white);
    window.setPalette(palette);
    window.resize(800, 600);
    window.show();
    pump();
    EXPECT_EQ(KitSheetFrame::dimLayer(&window), nullptr);
    const QColor page = drawnWindow(window).pixelColor(10, 10);

    auto* alert = new KitPlainAlertController(&window);
    alert->content = QStringLiteral("确定删除这条录音吗？");
    alert->open();
    pump();
    ASSERT_NE(KitSheetFrame::dimLayer(&window), nullptr);
    const QImage dimmed = drawnWindow(window);
    EXPECT_LT(dimmed.pixelColor(10, 10).lightness(), page.lightness()) << "the window behind is not dimmed";
    // Just below the sheet the shadow is darker than the veil far from it.
    const QRect sheet(window.mapFromGlobal(alert->frameGeometry().topLeft()), alert->frameGeometry().size());
    const QPoint underSheet(sheet.center().x(), sheet.bottom() + 4);
    if (QRect(QPoint(), window.size()).contains(underSheet)) {
        EXPECT_LT(dimmed.pixelColor(underSheet).lightness(), dimmed.pixelColor(10, 10).lightness());
    }
    // The sheet's edge, in the catalogue's line colour, all around.
    const QImage face = alert->grab().toImage();
    const QColor edge = Asset::Greytone_NormalD3().color();
    for (const QPoint& p : {QPoint(face.width() / 2, 0), QPoint(0, face.height() / 2),
                            QPoint(face.width() - 1, face.height() / 2), QPoint(face.width() / 2, face.height() - 1)})
        EXPECT_EQ(face.pixelColor(p).name(), edge.name()) << p.x() << "," << p.y();

    // Growing the window keeps the sheet centred over it.
    window.resize(1200, 800);
    pump();
    const QPoint sheetCentre = alert->frameGeometry().center();
    const QPoint windowCentre = window.mapToGlobal(window.rect().center());
    EXPECT_LE((sheetCentre - windowCentre).manhattanLength(), 2);

    alert->okButtonClick();
    pump();
    EXPECT_EQ(KitSheetFrame::dimLayer(&window), nullptr);
    EXPECT_EQ(drawnWindow(window).pixelColor(10, 10), page);
    delete alert;
}

// A sheet deleted while it is shown takes the veil with it.
TEST(SheetFrame, SheetDeletedWhileShownLeavesNoVeil)
{
    KitSheetFrame::install();
    QWidget window;
    window.resize(640, 480);
    window.show();
    auto* alert = new KitPlainAlertController(&window);
    alert->open();
    pump();
    ASSERT_NE(KitSheetFrame::dimLayer(&window), nullptr);
    delete alert;
    pump();
    EXPECT_EQ(KitSheetFrame::dimLayer(&window), nullptr);
}
