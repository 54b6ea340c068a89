#include "uikit/controls/KitSheetFrame.h"

#include "uikit/Asset.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QPainter>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace {

const char* const kDimLayerName = "sheetDimLayer";
const char* const kEdgeName = "sheetEdge";
const char* const kOwnShadowName = "sheetOwnShadow";
constexpr int kShadowReach = 14;
// The shadow falls this far further below the sheet than above it.
constexpr int kShadowDrop = 3;
const char* const kOwnShadowProperty = "kitSheetOwnShadow";

// Whether the windowing system, not the application, decides where a sheet goes (a
// Wayland compositor): the window under it cannot know where to draw its shadow then.
bool sheetsPlacedByDesktop()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

// The band around a sheet that holds its shadow when the sheet draws it itself.
QMargins ownShadowMargins()
{
    return QMargins(kShadowReach, kShadowReach - kShadowDrop, kShadowReach, kShadowReach + kShadowDrop);
}

// Rings from far and faint to near and dark around the covered rectangle, shifted down
// as a light from above casts them.
void paintShadow(QPainter& painter, const QRect& covered)
{
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (int i = kShadowReach; i >= 1; --i) {
        const int alpha = 5 + (kShadowReach - i) * 3;
        painter.setBrush(QColor(0, 0, 0, alpha / 2));
        painter.drawRoundedRect(QRectF(covered.adjusted(-i, -i + kShadowDrop, i, i + kShadowDrop)), i, i);
    }
}

// The area of a sheet inside the band of its own shadow; the whole sheet when it has none.
QRect sheetFace(const QWidget* sheet)
{
    return sheet->property(kOwnShadowProperty).toBool() ? sheet->rect().marginsRemoved(ownShadowMargins())
                                                        : sheet->rect();
}

// Lies over the whole window under a sheet: a veil over the page and, around the place
// the sheet covers, a shadow that fades out over a few pixels. Clicks go to the window,
// which the sheet's modality already holds.
class SheetDimLayer : public QWidget {
public:
    explicit SheetDimLayer(QWidget* window)
        : QWidget(window)
    {
        setObjectName(QLatin1String(kDimLayerName));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        window->installEventFilter(this);
        setGeometry(window->rect());
    }

    void follow(QDialog* sheet)
    {
        // A sheet deleted while shown sends no hide that could still be told from any
        // other widget's: the veil goes with it unless another sheet is still up.
        QObject::disconnect(m_gone);
        m_gone = connect(sheet, &QObject::destroyed, this, [this] {
            QTimer::singleShot(0, this, [this] {
                if (!m_sheet || !m_sheet->isVisible())
                    hide();
            });
        });
        m_sheet = sheet;
        setGeometry(parentWidget()->rect());
        show();
        raise();
        update();
    }
    QDialog* sheet() const { return m_sheet; }

protected:
    // A sheet belongs to its window: it stays centred over it as the window changes size.
    void centreSheet()
    {
        if (!m_sheet || !m_sheet->isVisible())
            return;
        QWidget* window = parentWidget();
        const QRect frame = m_sheet->frameGeometry();
        const QPoint centre = window->mapToGlobal(window->rect().center());
        m_sheet->move(m_sheet->pos() + centre - frame.center());
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == parentWidget() && event->type() == QEvent::Resize) {
            setGeometry(parentWidget()->rect());
            centreSheet();
        }
        // The shadow lies where the sheet is seen from the window: the window moving, or
        // learning late where it is, moves it.
        if (watched == parentWidget() && event->type() == QEvent::Move)
            update();
        if (watched == parentWidget() && event->type() == QEvent::ChildAdded)
            raise();
        return QWidget::eventFilter(watched, event);
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(0, 0, 0, 72));
        if (!m_sheet || !m_sheet->isVisible() || m_sheet->property(kOwnShadowProperty).toBool())
            return;
        const QRect frame = m_sheet->frameGeometry();
        paintShadow(painter, QRect(mapFromGlobal(frame.topLeft()), frame.size()));
    }

private:
    QPointer<QDialog> m_sheet;
    QMetaObject::Connection m_gone;
};

// Under a sheet's content, where the desktop places the sheet: its fill, and in a band
// around that, which the sheet's window is grown by, its shadow.
class SheetOwnShadow : public QWidget {
public:
    explicit SheetOwnShadow(QWidget* sheet, const QColor& fill)
        : QWidget(sheet)
        , m_fill(fill)
    {
        setObjectName(QLatin1String(kOwnShadowName));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setGeometry(sheet->rect());
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QRect face = rect().marginsRemoved(ownShadowMargins());
        paintShadow(painter, face);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.fillRect(face, m_fill);
    }

private:
    QColor m_fill;
};

// The sheet's own edge, over its content and passing every click through.
class SheetEdge : public QWidget {
public:
    explicit SheetEdge(QWidget* sheet)
        : QWidget(sheet)
    {
        setObjectName(QLatin1String(kEdgeName));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setGeometry(sheet->rect());
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setPen(Asset::Greytone_NormalD3().color());
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
};

QWidget* hostWindow(QDialog* sheet)
{
    QWidget* parent = sheet->parentWidget();
    return parent ? parent->window() : nullptr;
}

} // namespace

KitSheetFrame::KitSheetFrame(QObject* parent)
    : QObject(parent)
{
}

void KitSheetFrame::install()
{
    if (!qApp || qApp->findChild<KitSheetFrame*>(QString(), Qt::FindDirectChildrenOnly))
        return;
    qApp->installEventFilter(new KitSheetFrame(qApp));
}

QWidget* KitSheetFrame::dimLayer(QWidget* window)
{
    if (!window)
        return nullptr;
    auto* layer = window->findChild<QWidget*>(QLatin1String(kDimLayerName), Qt::FindDirectChildrenOnly);
    return layer && layer->isVisible() ? layer : nullptr;
}

bool KitSheetFrame::isSheet(QObject* object)
{
    if (!object->isWidgetType())
        return false;
    auto* dialog = qobject_cast<QDialog*>(object);
    return dialog && dialog->isWindow() && dialog->windowModality() != Qt::NonModal && hostWindow(dialog)
        && (dialog->windowFlags() & Qt::Sheet) == Qt::Sheet;
}

bool KitSheetFrame::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Create:
    case QEvent::ParentChange:
        if (watched->isWidgetType())
            prepareWindow(static_cast<QWidget*>(watched));
        break;
    case QEvent::Show:
        if (isSheet(watched))
            sheetShown(static_cast<QDialog*>(watched));
        break;
    case QEvent::Hide:
        if (isSheet(watched))
            sheetHidden(static_cast<QDialog*>(watched));
        break;
    case QEvent::Move:
    case QEvent::Resize:
        if (isSheet(watched)) {
            auto* sheet = static_cast<QDialog*>(watched);
            if (auto* edge = sheet->findChild<QWidget*>(QLatin1String(kEdgeName), Qt::FindDirectChildrenOnly))
                edge->setGeometry(sheetFace(sheet));
            if (auto* shadow = sheet->findChild<QWidget*>(QLatin1String(kOwnShadowName), Qt::FindDirectChildrenOnly))
                shadow->setGeometry(sheet->rect());
            if (QWidget* layer = dimLayer(hostWindow(sheet)))
                layer->update();
        }
        break;
    default:
        break;
    }
    return false;
}

void KitSheetFrame::sheetShown(QDialog* sheet)
{
    QWidget* window = hostWindow(sheet);
    auto* layer = static_cast<SheetDimLayer*>(
        window->findChild<QWidget*>(QLatin1String(kDimLayerName), Qt::FindDirectChildrenOnly));
    if (!layer)
        layer = new SheetDimLayer(window);
    if (sheetsPlacedByDesktop())
        carryOwnShadow(sheet);
    layer->follow(sheet);

    if (sheet->windowFlags() & Qt::FramelessWindowHint) {
        auto* edge = sheet->findChild<QWidget*>(QLatin1String(kEdgeName), Qt::FindDirectChildrenOnly);
        if (!edge)
            edge = new SheetEdge(sheet);
        edge->setGeometry(sheetFace(sheet));
        edge->show();
        edge->raise();
    }
}

void KitSheetFrame::prepareWindow(QWidget* window)
{
    // A window's surface is opaque or not from the moment it is made: a clear band for
    // the shadow asked for later shows as a solid black one. So every sheet that may
    // carry its own shadow is made clear before its window exists; one that then paints
    // its own background fills itself instead (below).
    if (window->isWindow() && !window->testAttribute(Qt::WA_WState_Created)
        && (window->windowFlags() & Qt::Sheet) == Qt::Sheet && sheetsPlacedByDesktop())
        window->setAttribute(Qt::WA_TranslucentBackground);
}

void KitSheetFrame::carryOwnShadow(QDialog* sheet)
{
    if (sheet->property(kOwnShadowProperty).toBool())
        return;
    // A sheet that fills itself from its palette can give its fill to a layer under its
    // content and leave the band around it clear for the shadow. A sheet that paints its
    // own background keeps that and goes without a shadow rather than have one elsewhere;
    // made clear before it was shown, it is filled as an opaque window would be.
    if (!sheet->autoFillBackground() || !sheet->styleSheet().isEmpty()) {
        if (sheet->testAttribute(Qt::WA_TranslucentBackground))
            sheet->setAutoFillBackground(true);
        return;
    }
    sheet->setProperty(kOwnShadowProperty, true);
    const QColor fill = sheet->palette().color(sheet->backgroundRole());
    sheet->setAutoFillBackground(false);
    sheet->setAttribute(Qt::WA_TranslucentBackground);
    const QMargins band = ownShadowMargins();
    const QSize grow(band.left() + band.right(), band.top() + band.bottom());
    // The size it had, taken before a minimum below can stretch it.
    const QSize grown = sheet->size() + grow;
    sheet->setContentsMargins(sheet->contentsMargins() + band);
    if (sheet->maximumWidth() < QWIDGETSIZE_MAX)
        sheet->setMaximumWidth(std::min(QWIDGETSIZE_MAX, sheet->maximumWidth() + grow.width()));
    if (sheet->maximumHeight() < QWIDGETSIZE_MAX)
        sheet->setMaximumHeight(std::min(QWIDGETSIZE_MAX, sheet->maximumHeight() + grow.height()));
    // A minimum that the sheet's layout sets follows the new margins by itself; only one
    // set by hand (a fixed width, say) is grown here, else the band would count twice and
    // the sheet would stand taller than its content.
    QSize fromLayout;
    if (QLayout* layout = sheet->layout()) {
        layout->activate();
        fromLayout = layout->totalMinimumSize();
    }
    if (sheet->minimumWidth() > 0 && sheet->minimumWidth() != fromLayout.width())
        sheet->setMinimumWidth(sheet->minimumWidth() + grow.width());
    if (sheet->minimumHeight() > 0 && sheet->minimumHeight() != fromLayout.height())
        sheet->setMinimumHeight(sheet->minimumHeight() + grow.height());
    sheet->resize(grown.expandedTo(sheet->minimumSize()).boundedTo(sheet->maximumSize()));
    auto* shadow = new SheetOwnShadow(sheet, fill);
    shadow->lower();
    shadow->show();
}

void KitSheetFrame::sheetHidden(QDialog* sheet)
{
    QWidget* window = hostWindow(sheet);
    auto* layer = static_cast<SheetDimLayer*>(
        window->findChild<QWidget*>(QLatin1String(kDimLayerName), Qt::FindDirectChildrenOnly));
    if (!layer || (layer->sheet() && layer->sheet() != sheet && layer->sheet()->isVisible()))
        return;
    // Another sheet still over the window keeps the veil, with its shadow.
    for (auto* other : window->findChildren<QDialog*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (other != sheet && other->isVisible() && isSheet(other)) {
            layer->follow(other);
            return;
        }
    }
    layer->hide();
}
