/*
 * Builds a fixed-size help sheet with a centred heading over a frameless scroll area. The scroll
 * area lists four questions, each as a bold question label followed by a spaced answer label. The
 * answers are static text, and the only control is the close button of the shared sheet.
 */
#include "app/guide/KitMeetQuestionViewController.h"

#include "uikit/Asset.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <array>

KitMeetQuestionViewController::KitMeetQuestionViewController(QWidget* parent)
    : GuideSheet(parent)
{
    setObjectName(QStringLiteral("KitMeetQuestionViewController"));
    setFixedSize(520, 500);
    const QColor dark = Asset::Greytone_NormalD7().color();
    const QColor text = Asset::Greytone_NormalD6().color();

    body()->addWidget(makeLabel(QStringLiteral("遇到问题"), 18, dark, this, true), 0, Qt::AlignHCenter);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // Resizable with the horizontal bar off, the page is kept to the viewport's width and only
    // scrolls vertically.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* page = new QWidget(scroll);
    // The viewport draws no background of its own either, so the sheet's colour shows behind the
    // answers.
    scroll->viewport()->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 4, 8, 4);
    column->setSpacing(6);

    const std::array<std::pair<QString, QStringList>, 4> answers{{
        {QStringLiteral("电脑检测不到 Sonquill Kit？"),
         {QStringLiteral("请将 Sonquill Kit 直接插入电脑的 USB 接口，避免使用扩展坞；"),
          QStringLiteral("拔出后重新插入，等待约 5 秒。")}},
        {QStringLiteral("耳机无法连接 Sonquill Kit？"),
         {QStringLiteral("请确保耳机已断开与其他设备的连接，并靠近 Sonquill Kit；"),
          QStringLiteral("未配对的耳机需先进入配对状态。")}},
        {QStringLiteral("声音设备显示异常？"),
         {QStringLiteral("点击设备页的「修复」，或在系统的声音设置中"),
          QStringLiteral("将输入和输出设备都选择为 Sonquill Kit。")}},
        {QStringLiteral("无法开始录音？"),
         {QStringLiteral("请确认声音设备正常、耳机已连接，且耳机为受支持的型号；"),
          QStringLiteral("录音进行中时无法再开始新的录音。")}},
    }};
    for (const auto& [question, lines] : answers) {
        column->addWidget(makeLabel(question, 14, dark, page, true));
        auto* answer = new QLabel(page);
        setSpacedText(answer, lines, 13, text);
        column->addWidget(answer);
        column->addSpacing(8);
    }
    column->addStretch(1);
    // The page is handed over only after its column is filled. setWidget also turns the page's
    // background filling on, which is why that is switched off again below.
    scroll->setWidget(page);
    // The answers lie on the sheet itself: a scroll area paints its page in the window
    // colour of the style, a grey of its own.
    page->setAutoFillBackground(false);
    // Stretch factor 1 gives the scroll area all the height left under the heading in the fixed
    // 520 by 500 sheet.
    body()->addWidget(scroll, 1);
}
