/*
 * Lays out and draws a rich-text label. Any change to the text or the layout settings calls
 * setNeedsDisplay, whose task calls prepareDrawing on the main thread: it copies the text and
 * layout, picks the box and paints pictures of image accessories. It then returns a drawing that
 * lays out, paints the runs and records where accessory widgets go. installDrawing then puts the
 * drawing's lines into m_layout for taps and places the widgets. As its delegate, the layout
 * reports sizes through updateSize.
 */
#include "uikit/richtext/MK_Label.h"

#include "uikit/richtext/MK_Accessory.h"
#include "uikit/richtext/MK_AttributeKeys.h"
#include "uikit/richtext/MK_Text_SenTence_String.h"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace {

// What a label's drawing hands back with its picture.
struct LabelDrawing {
    // Handed to the label at install, so taps read the lines of the picture shown.
    std::vector<std::shared_ptr<MK_TextLine>> lines;
    // Placed on the main thread at install, never by the drawing.
    std::vector<MK_DrawContext::Placement> placements;
};

// Larger bitmaps than this are not drawn.
constexpr double kMaxSide = 32767;

} // namespace

MK_Label::MK_Label(QWidget* parent)
    : MK_AsyncView(parent)
{
    // The layout reports its laid-out size back through updateSize.
    m_layout.delegate = this;
    MK_AsyncTask task;
    // Only the drawing step is set; the label uses no will or did step.
    task.disPlayBlock = [](MK_AsyncView* view) {
        auto* label = static_cast<MK_Label*>(view);
        return label->prepareDrawing();
    };
    setDrawTask(task);
}

MK_Label::~MK_Label() = default;

void MK_Label::setAttributeStr(std::optional<AttributedString> text)
{
    // Runs first, while m_text still holds the old text whose widgets must come off.
    removeAccessoryViews();
    m_attributeStr = std::move(text);
    m_text = m_attributeStr;
    refresh();
}

void MK_Label::replaceWorkingText(AttributedString text)
{
    removeAccessoryViews();
    m_text = std::move(text);
    refresh();
}

void MK_Label::removeAccessoryViews()
{
    if (!m_text)
        return;
    for (const auto& accessory : MK_AttributeKeys::accessories(*m_text)) {
        if (!accessory->content || accessory->content->kind != MK_Accessory::ContentType::Kind::View)
            continue;
        QWidget* view = accessory->content->view;
        if (view && view->parentWidget() == this)
            view->setParent(nullptr);
    }
}

void MK_Label::refresh()
{
    // Marks the whole text with this label, so the static addAttributesAndRedraw can find it from
    // the text alone.
    if (m_text)
        m_text->addObject(MK_AttributeKeys::labelKey(), QVariant::fromValue(QPointer<MK_Label>(this)), 0,
                          m_text->length());
    setNeedsDisplay();
}

void MK_Label::setNumberOfLine(int lines)
{
    m_layout.numberOfLine = lines;
    setNeedsDisplay();
}

void MK_Label::setAlignment(Alignment alignment)
{
    m_layout.alignment = alignment;
    setNeedsDisplay();
}

void MK_Label::setMakeNewLineEarlyConditionBlock(std::function<bool(const AttributedString&, int)> block)
{
    m_layout.makeNewLineEarlyConditionBlock = std::move(block);
    setNeedsDisplay();
}

void MK_Label::setWordSeparatorArr(const QStringList& separators)
{
    m_layout.wordSeparatorArr = separators;
    setNeedsDisplay();
}

void MK_Label::setMeasurer(std::shared_ptr<const MK_TextMeasurer> measurer)
{
    m_layout.measurer = std::move(measurer);
    setNeedsDisplay();
}

void MK_Label::setTranslatesAutoresizingMaskIntoConstraints(bool translates)
{
    m_translatesAutoresizing = translates;
    // False makes the label size itself to its text, with a fixed policy so a parent layout takes
    // the size hint as it is.
    m_layout.isAutoLayoutSize = !translates;
    if (!translates)
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setNeedsDisplay();
}

void MK_Label::updateSize(double width, double height)
{
    // A size report switches a label still in the default mode over to sizing by its text.
    if (m_translatesAutoresizing) {
        m_translatesAutoresizing = false;
        m_layout.isAutoLayoutSize = true;
    }
    // Rounded up: a laid-out 120.3 by 17.6 gives 121 by 18.
    const QSize size(int(std::ceil(width)), int(std::ceil(height)));
    // Skips when the widget is within a pixel of the size and the hint is unchanged, so the same
    // size reported again asks nothing of the parent layout.
    if (std::abs(this->width() - width) <= 1.0 && std::abs(this->height() - height) <= 1.0 && m_autoSize == size)
        return;
    m_autoSize = size;
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    updateGeometry();
    resize(size);
}

QSize MK_Label::sizeHint() const
{
    return m_layout.isAutoLayoutSize ? m_autoSize : MK_AsyncView::sizeHint();
}

void MK_Label::addAttributesAndRedraw(const TextAttributes& attributes, MK_TapResponse::Range range)
{
    if (!m_text)
        return;
    m_text->addAttributes(attributes, range.location, range.length);
    setNeedsDisplay();
}

void MK_Label::addAttributesAndRedraw(AttributedString& text, const TextAttributes& attributes,
                                      MK_TapResponse::Range range)
{
    text.addAttributes(attributes, range.location, range.length);
    // Only the first label still alive is redrawn.
    for (const auto& label : MK_AttributeKeys::labels(text)) {
        if (label) {
            label->setNeedsDisplay();
            break;
        }
    }
}

std::function<MK_AsyncDrawing()> MK_Label::prepareDrawing()
{
    // Everything the drawing needs is taken now, on the main thread; the drawing itself
    // never reads the label.
    std::optional<AttributedString> text = m_text;
    MK_TextLayout layout = m_layout;
    // m_layout keeps the old lines for taps until the new drawing is installed; the copy computes
    // its own.
    layout.lineArray.reset();
    QSizeF box = size();
    // Here each side is the widget's maximum if one is set.
    if (layout.isAutoLayoutSize) {
        // Sized by its text: unbounded (the placeholder 1) unless a maximum is set.
        box = QSizeF(maximumWidth() < QWIDGETSIZE_MAX ? maximumWidth() : 1.0,
                     maximumHeight() < QWIDGETSIZE_MAX ? maximumHeight() : 1.0);
    }
    const qreal ratio = devicePixelRatioF();
    QHash<const MK_Accessory*, QImage> images;
    if (text) {
        for (const auto& accessory : MK_AttributeKeys::accessories(*text)) {
            if (!accessory->content || accessory->content->kind != MK_Accessory::ContentType::Kind::Image)
                continue;
            // At ratio 2 a 20 by 20 accessory becomes a 40 by 40 picture marked with ratio 2,
            // which draws at 20 by 20 logical; empty sizes and null icons are skipped.
            const QSizeF logical(accessory->acc_Size.MK_Accessory_Width, accessory->acc_Size.MK_Accessory_Height);
            if (logical.isEmpty() || accessory->content->image.isNull())
                continue;
            QImage picture((logical * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
            picture.setDevicePixelRatio(ratio);
            picture.fill(Qt::transparent);
            QPainter painter(&picture);
            accessory->content->image.paint(&painter, QRect(QPoint(0, 0), logical.toSize()));
            images.insert(accessory.get(), picture);
        }
    }

    return [text = std::move(text), layout = std::move(layout), box, ratio, images = std::move(images)]() mutable {
        MK_AsyncDrawing drawing;
        // No text gives a drawing without a payload, which installDrawing takes as no lines.
        if (!text)
            return drawing;
        const MK_TextLayout::Result result = layout.layout(*text, box);
        LabelDrawing payload;
        payload.lines = result.lines;
        const QSizeF size = result.size;
        // At ratio 2 a result 2000 wide needs 4000 pixels and is drawn, while one 20000 wide needs
        // 40000 and is not; a zero or non-finite size also draws nothing, but the lines are still
        // handed back.
        const bool drawable = std::isfinite(size.width()) && std::isfinite(size.height()) && size.width() >= 1
            && size.height() >= 1 && size.width() * ratio < kMaxSide && size.height() * ratio < kMaxSide;
        if (drawable) {
            QImage image(int(std::ceil(size.width() * ratio)), int(std::ceil(size.height() * ratio)),
                         QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(ratio);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setRenderHint(QPainter::TextAntialiasing);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            MK_DrawContext context;
            context.images = images;
            for (const auto& line : result.lines) {
                // The pen starts at the line's start plus its offset and moves right by each
                // item's width; every item is drawn about the line's centre y.
                double x = line->lineStartCenterPoint.x() + line->xOff;
                const double y = line->itemsCenterY();
                const auto& items = line->sentenceArr;
                for (size_t i = 0; i < items.size();) {
                    // Plain runs side by side with the same attributes (the words and
                    // spaces of a line) are drawn in one go.
                    const auto* run = dynamic_cast<const MK_Text_SenTence_String*>(items[i].get());
                    const TextAttributes* plain = run ? run->plainAttributes() : nullptr;
                    if (plain == nullptr) {
                        // Items other than plain string runs draw themselves with the context,
                        // which also collects widget places.
                        items[i]->draw(painter, x, y, context);
                        x += items[i]->size().width();
                        ++i;
                        continue;
                    }
                    QString joined = run->str.string();
                    double width = run->size().width();
                    size_t next = i + 1;
                    for (; next < items.size(); ++next) {
                        const auto* following = dynamic_cast<const MK_Text_SenTence_String*>(items[next].get());
                        const TextAttributes* attributes = following ? following->plainAttributes() : nullptr;
                        // The group ends at the first item that is not plain or whose attributes
                        // differ.
                        if (attributes == nullptr || *attributes != *plain)
                            break;
                        joined += following->str.string();
                        width += following->size().width();
                    }
                    // Runs "Hello", " " and "world" with equal attributes are drawn once as "Hello
                    // world", and x moves by the sum of their three widths.
                    MK_Text_SenTence_String::drawPlain(painter, joined, *plain, x, y);
                    x += width;
                    i = next;
                }
            }
            payload.placements = std::move(context.placements);
            drawing.image = std::move(image);
        }
        drawing.payload = std::move(payload);
        return drawing;
    };
}

void MK_Label::installDrawing(MK_AsyncDrawing drawing)
{
    // The lines and the picture arrive together, so a tap always reads the lines of the
    // picture on screen.
    if (const auto* payload = std::any_cast<LabelDrawing>(&drawing.payload)) {
        // The lines replace the old ones only now, together with the picture.
        m_layout.lineArray = payload->lines;
        for (const auto& placement : payload->placements) {
            if (!placement.view)
                continue;
            // The frame comes from the drawing in label coordinates; widgets already here are not
            // reparented.
            if (placement.view->parentWidget() != this)
                placement.view->setParent(this);
            placement.view->setGeometry(placement.frame.toAlignedRect());
            placement.view->show();
        }
    } else {
        // A drawing without lines clears them, so a tap then finds nothing.
        m_layout.lineArray.reset();
    }
    m_ishasDraw = true;
    MK_AsyncView::installDrawing(std::move(drawing));
}

void MK_Label::showEvent(QShowEvent* event)
{
    MK_AsyncView::showEvent(event);
    // A label first shown before any drawing was installed draws now.
    if (!m_ishasDraw)
        setNeedsDisplay();
}

void MK_Label::resizeEvent(QResizeEvent* event)
{
    MK_AsyncView::resizeEvent(event);
    // A label sized by its text draws the same text whatever its size.
    if (!m_layout.isAutoLayoutSize)
        setNeedsDisplay();
}

void MK_Label::mousePressEvent(QMouseEvent* event)
{
    // Accepted so the release comes back to this label; the tap manager gets both positions in
    // label coordinates.
    event->accept();
    m_tapManager.press(*this, event->position());
}

void MK_Label::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    m_tapManager.release(*this, event->position());
}
