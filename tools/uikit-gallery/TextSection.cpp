/*
 * Builds the text and drawing section. It shows attributed strings (mixed runs, justified
 * fixed-height lines, strikethrough, stroke, kerning), locale number formatting, and
 * DrawingHelper's rounded paths and tinted images. TextSample measures its string once, at
 * construction, to fix its size, and paints it on each paint event. ShapeSample paints a fixed set
 * of shapes. Neither keeps state beyond what it was built with.
 */
#include "Gallery.h"

#include "uikit/Asset.h"
#include "uikit/helpers/DrawingHelper.h"
#include "uikit/helpers/NumberFormatting.h"
#include "uikit/text/AttributedString.h"

#include <QGridLayout>
#include <QPainter>

namespace gallery {
namespace {

// Draws an attributed string in a box, with the box's outline so that line heights show.
class TextSample : public QWidget {
public:
    TextSample(AttributedString text, int width)
        : m_text(std::move(text))
        , m_width(width)
    {
        // The height comes from textHeight at the drawing width. The extra 2 px on each axis leave
        // a 1 px border on every side, since the text is drawn at (1, 1).
        setFixedSize(width + 2, int(m_text.textHeight(width)) + 2);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), Qt::white);
        p.setPen(QPen(Asset::Greytone_NormalD2().color(), 1, Qt::DashLine));
        // rect() reaches its last column and row, so shrinking it by 1 keeps the 1 px dashed
        // outline inside the widget.
        p.drawRect(rect().adjusted(0, 0, -1, -1));
        m_text.draw(&p, QPointF(1, 1), m_width);
    }

private:
    AttributedString m_text;
    int m_width;
};

// Rounded corners, one set at a time, and tinted glyphs.
class ShapeSample : public QWidget {
public:
    ShapeSample() { setFixedSize(420, 60); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // There are four corner sets; the last, 0, has no rounded corners. Each 70 px shape starts
        // 80 px after the previous one, at x = 0, 80, 160 and 240.
        const int sets[] = {RectCorner::AllCorners, RectCorner::TopLeft | RectCorner::TopRight, RectCorner::BottomRight, 0};
        int x = 0;
        for (int set : sets) {
            p.fillPath(DrawingHelper::roundedPath(QRectF(x, 8, 70, 44), RectCorner(set), 14), Asset::Emphtone_Normal().color());
            x += 80;
        }
        const QColor tints[] = {Asset::Succtone_Normal().color(), Asset::Errortone_Normal().color(),
                                Asset::Atentone_Normal().color()};
        // x is 320 here, so the icons sit at 328, 362 and 396. Each is 24 px wide, so the last
        // ends at 420, the widget's width.
        for (const QColor& tint : tints) {
            p.drawPixmap(x + 8, 18, DrawingHelper::tinted(Asset::icon_recording_translate().image(), tint, {24, 24},
                                                          devicePixelRatioF()));
            x += 34;
        }
    }
};

} // namespace

QWidget* textSection()
{
    auto* holder = new QWidget;
    // No card here: grid's default false gives zero margins and paints no background.
    QGridLayout* layout = grid(holder);

    AttributedString mixed = AttributedString::matt(QStringLiteral("耳机已连接，"))
                                 .font(pixelFont(15, true))
                                 .color(Asset::Greytone_NormalD7().color());
    mixed.append(AttributedString::matt(QStringLiteral("电量 80%"))
                     .font(pixelFont(15))
                     .color(Asset::Succtone_Normal().color()));
    mixed.append(AttributedString::matt(QStringLiteral(" 查看帮助"))
                     .font(pixelFont(15))
                     .color(Asset::Emphtone_Normal().color())
                     .underline(TextAttributes::Single, Asset::Emphtone_Normal().color())
                     .link("https://example.com/help"));
    layout->addWidget(captioned(new TextSample(mixed, 300), "font / color / underline / link"), 0, 0);

    const AttributedString fixed = AttributedString::generateAttr(
        QStringLiteral("未注册的手机号验证后自动创建账号。登录即表示同意用户协议和隐私政策，Sonquill 将保护你的个人信息。"), 24,
        pixelFont(13), Asset::Greytone_NormalD6().color(), true);
    layout->addWidget(captioned(new TextSample(fixed, 300), "generateAttr: 24 px lines, justified"), 0, 1);

    AttributedString styled = AttributedString::matt(QStringLiteral("删除线 strike · 描边 Stroke · 字距 kern"))
                                  .font(pixelFont(16))
                                  .color(Asset::Greytone_NormalD7().color());
    // Each range is a start and a length. 0 and 10 cover the first 10 characters: the three
    // Chinese characters, a space and "strike". 13 and 9 skip the " · " to cover 2 + 1 + 6
    // characters. 25 and 7 cover the last pair, 2 + 1 + 4.
    styled.addAttributes([] {
        TextAttributes a;
        a.strikethroughStyle = TextAttributes::Single;
        a.foregroundColor = Asset::Errortone_Normal().color();
        return a;
    }(), 0, 10);
    styled.addAttributes([] {
        TextAttributes a;
        a.strokeColor = Asset::Emphtone_Normal().color();
        a.strokeWidth = 3;
        a.backgroundColor = Asset::Hightone_NormalL2().color();
        return a;
    }(), 13, 9);
    styled.addAttributes([] {
        TextAttributes a;
        a.kern = 4;
        return a;
    }(), 25, 7);
    layout->addWidget(captioned(new TextSample(styled, 360), "strikethrough / stroke / kern"), 0, 2);

    // All three numbers use the zh_CN locale. The first two differ in rounding mode, HalfEven
    // against HalfUp, and the third formats 0.256 in Percent style.
    const QString sizes = QStringLiteral("文件大小 %1 MB · %2 · %3")
                              .arg(NumberFormatting::formatNumber(1.5, 2, 0, NumberFormatting::Style::Decimal,
                                                                  NumberFormatting::RoundingMode::HalfEven, {}, "zh_CN"))
                              .arg(NumberFormatting::formatNumber(1234.567, 2, 0, NumberFormatting::Style::Decimal,
                                                                  NumberFormatting::RoundingMode::HalfUp, {}, "zh_CN"))
                              .arg(NumberFormatting::formatNumber(0.256, 1, 1, NumberFormatting::Style::Percent,
                                                                  NumberFormatting::RoundingMode::HalfEven, {}, "zh_CN"));
    layout->addWidget(captioned(new TextSample(AttributedString::matt(sizes).font(pixelFont(14)), 300),
                                "formatNumber (ICU, zh_CN)"),
                      1, 0);
    // The shapes sample spans columns 1 and 2 of row 1.
    layout->addWidget(captioned(new ShapeSample, "roundedPath corners: all / top / bottom right / none · tinted glyphs"), 1, 1, 1, 2);
    return section(QStringLiteral("文字与绘制 Text and drawing"), holder);
}

} // namespace gallery
