#include "uikit/controls/KitSheetFrame.h"

#include "uikit/Asset.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>

namespace {

const char* const kDimLayerName = "sheetDimLayer";
const char* const kEdgeName = "sheetEdge";
constexpr int kShadowReach = 14;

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
        if (watched == parentWidget() && event->type() == QEvent::ChildAdded)
            raise();
        return QWidget::eventFilter(watched, event);
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(0, 0, 0, 72));
        if (!m_sheet || !m_sheet->isVisible())
            return;
        const QRect frame = m_sheet->frameGeometry();
        const QRect covered(mapFromGlobal(frame.topLeft()), frame.size());
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // Rings from far and faint to near and dark, shifted down as a light from above casts it.
        for (int i = kShadowReach; i >= 1; --i) {
            const int alpha = 5 + (kShadowReach - i) * 3;
            painter.setBrush(QColor(0, 0, 0, alpha / 2));
            painter.drawRoundedRect(QRectF(covered.adjusted(-i, -i + 3, i, i + 3)), i, i);
        }
    }

private:
    QPointer<QDialog> m_sheet;
    QMetaObject::Connection m_gone;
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
                edge->setGeometry(sheet->rect());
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
    layer->follow(sheet);

    if (sheet->windowFlags() & Qt::FramelessWindowHint) {
        auto* edge = sheet->findChild<QWidget*>(QLatin1String(kEdgeName), Qt::FindDirectChildrenOnly);
        if (!edge)
            edge = new SheetEdge(sheet);
        edge->setGeometry(sheet->rect());
        edge->show();
        edge->raise();
    }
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
