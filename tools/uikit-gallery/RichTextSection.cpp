/*
 * Builds the rich-text section, where MK_Label draws attributed strings: inline images and
 * widgets, tappable links, a line limit, hard line breaks and right-to-left text. Each string is
 * joined from runs made by plain and link, then handed to a label; some labels draw
 * asynchronously. Two labels are shown pressed by a synthetic mouse press. The press is sent from
 * a handler on their drawingInstalled signal, so it is aimed with the label's size and layout at
 * that moment.
 */
#include "Gallery.h"

#include "uikit/Asset.h"
#include "uikit/richtext/MK_Accessory.h"
#include "uikit/richtext/MK_Label.h"
#include "uikit/richtext/MK_TapStringAttr.h"

#include <QApplication>
#include <QGridLayout>
#include <QMouseEvent>
#include <QPushButton>

namespace gallery {
namespace {

// Body text at 14 px unless a size is given, in the Greytone_NormalD7 colour.
AttributedString plain(const QString& text, int size = 14)
{
    return AttributedString::matt(text).font(pixelFont(size)).color(Asset::Greytone_NormalD7().color());
}

AttributedString link(const QString& text)
{
    AttributedString linked = AttributedString::matt(text)
                                  .font(pixelFont(14))
                                  .color(Asset::Emphtone_Normal().color())
                                  .underline(TextAttributes::Single, Asset::Emphtone_Normal().color());
    // The tap is added with no range, std::nullopt. Its callback returns the look used while
    // pressed: a light emphasis background under a darker emphasis foreground.
    MK_TapStringAttr::addTap(linked, std::nullopt, [](const AttributedString&) {
        TextAttributes pressed;
        pressed.backgroundColor = Asset::Emphtone_NormalL2().color();
        pressed.foregroundColor = Asset::Emphtone_NormalD1().color();
        return std::optional<TextAttributes>(pressed);
    });
    return linked;
}

// async chooses whether the label draws off the main thread, as the first caption says. These
// labels get a fixed size, unlike the auto-sized ones further down.
MK_Label* label(const AttributedString& text, QSize size, bool async)
{
    auto* view = new MK_Label;
    view->setIsAsync(async);
    view->setFixedSize(size);
    view->setAttributeStr(text);
    return view;
}

} // namespace

QWidget* richTextSection()
{
    auto* holder = new QWidget;
    QGridLayout* layout = grid(holder, true);

    // Inline pictures on the text line, centred and bottom-aligned.
    AttributedString images = plain(QStringLiteral("耳机 "));
    images.append(MK_Accessory::makeAccessoryString(Asset::icon_home_kit_name().image(),
                                                    MK_Accessory::AlignType::center(), {18, 18}));
    images.append(plain(QStringLiteral(" 已连接，电量 ")));
    images.append(MK_Accessory::makeAccessoryString(Asset::ic_power_green().image(),
                                                    MK_Accessory::AlignType::center(), {24, 24}));
    images.append(plain(QStringLiteral(" 80%，云端 ")));
    images.append(MK_Accessory::makeAccessoryString(Asset::icon_cloud_big().image(),
                                                    MK_Accessory::AlignType::bottom(), {28, 28}));
    layout->addWidget(captioned(label(images, {360, 40}, true), "MK_Label: image accessories (drawn off the main thread)"),
                      0, 0);

    // A widget on the line and a tappable link.
    auto* button = new QPushButton(QStringLiteral("详情"));
    button->setFont(pixelFont(12));
    AttributedString view = plain(QStringLiteral("录音已保存 "));
    // The button itself becomes part of the line, in a 52 by 24 slot.
    view.append(MK_Accessory::makeAccessoryString(button, MK_Accessory::AlignType::center(), {52, 24}));
    view.append(plain(QStringLiteral(" 阅读 ")));
    view.append(link(QStringLiteral("用户协议")));
    view.append(plain(QStringLiteral(" 和 ")));
    view.append(link(QStringLiteral("隐私政策")));
    layout->addWidget(captioned(label(view, {360, 40}, false), "view accessory and tappable links"), 0, 1);

    // Two lines at most: the rest of the text is clipped.
    const AttributedString longText = plain(QStringLiteral(
        "实时字幕会把通话双方的语音转成文字，并在录音结束后保存到本地记录中。开启自动备份后，记录会同步到云端，"
        "在任何一台电脑上登录都能查看。Long lines are cut after the second one."));
    auto* clipped = label(longText, {360, 60}, true);
    clipped->setNumberOfLine(2);
    // The condition returns true on every call, so each early-break case it is asked about is
    // taken.
    clipped->setMakeNewLineEarlyConditionBlock([](const AttributedString&, int) { return true; });
    layout->addWidget(captioned(clipped, "numberOfLine 2, words kept whole"), 1, 0);

    // A link shown pressed, centred, sized by its text.
    AttributedString pressed = plain(QStringLiteral("按下时高亮："));
    pressed.append(link(QStringLiteral("查看帮助")));
    auto* sized = new MK_Label;
    sized->setTranslatesAutoresizingMaskIntoConstraints(false);
    sized->setAlignment(MK_Label::Alignment::center);
    sized->setAttributeStr(pressed);
    // pressedOnce is static inside the lambda, so only one press is ever sent, however often the
    // label redraws. Drawings made while the label is under 100 px wide are skipped. Otherwise the
    // press goes 20 px left of the right edge, inside the trailing link, at mid height. No release
    // follows, so the link is still pressed when the page is rendered.
    QObject::connect(sized, &MK_AsyncView::drawingInstalled, sized, [sized] {
        static bool pressedOnce = false;
        if (pressedOnce || sized->width() < 100)
            return;
        pressedOnce = true;
        const QPointF at(sized->width() - 20, sized->height() / 2.0);
        QMouseEvent down(QEvent::MouseButtonPress, at, sized->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(sized, &down);
    });
    layout->addWidget(captioned(sized, "auto size, pressed link"), 1, 1);

    // Hard line breaks of every kind, in a label sized by its text: each line is drawn
    // where it is laid out, and the label is as wide as its widest line.
    auto* breaks = new MK_Label;
    breaks->setTranslatesAutoresizingMaskIntoConstraints(false);
    // One line ends with each kind of break: LF, CR LF and U+2028, the line separator.
    breaks->setAttributeStr(plain(QStringLiteral("第一行 line feed\n第二行 CR LF\r\n第三行 line separator") + QChar(0x2028)
                                  + QStringLiteral("第四行")));
    layout->addWidget(captioned(breaks, "\\n, \\r\\n and U+2028 end lines"), 2, 0);

    // Right-to-left words with their first letter tappable: the tap lands on the letter
    // drawn under the pointer (the rightmost one), shown pressed here.
    AttributedString rtl = plain(QStringLiteral("Hebrew "));
    AttributedString hebrew = plain(QString::fromUtf8("שלום"));
    rtl.append(hebrew);
    rtl.append(plain(QStringLiteral(" · Arabic ")));
    rtl.append(plain(QString::fromUtf8("مرحبا")));
    // "Hebrew " is 7 characters long, so index 7 is the first Hebrew letter, and the tap range
    // covers that one character.
    const int hebrewStart = 7;
    MK_TapStringAttr::addTap(rtl, MK_TapResponse::Range{hebrewStart, 1}, [](const AttributedString&) {
        TextAttributes pressed;
        pressed.foregroundColor = QColor(Qt::red);
        return std::optional<TextAttributes>(pressed);
    });
    auto* directions = new MK_Label;
    directions->setTranslatesAutoresizingMaskIntoConstraints(false);
    directions->setAttributeStr(rtl);
    // A one-shot press like the one above, but aimed from the layout. It waits until the label has
    // at least one laid-out line.
    QObject::connect(directions, &MK_AsyncView::drawingInstalled, directions, [directions] {
        static bool pressedOnce = false;
        if (pressedOnce || !directions->layout().lineArray || directions->layout().lineArray->empty())
            return;
        const auto& items = directions->layout().lineArray->front()->sentenceArr;
        if (items.size() < 2)
            return;
        pressedOnce = true;
        // The right end of the Hebrew word.
        const QPointF at(items[0]->size().width() + items[1]->size().width() + items[2]->size().width() - 3,
                         directions->height() / 2.0);
        QMouseEvent down(QEvent::MouseButtonPress, at, directions->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(directions, &down);
    });
    layout->addWidget(captioned(directions, "right-to-left: pressed at the right end, the first letter (red)"), 2, 1);
    return section(QStringLiteral("富文本标签 Rich-text label"), holder);
}

} // namespace gallery
