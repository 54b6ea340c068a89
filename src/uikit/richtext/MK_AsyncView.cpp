/*
 * Queues a drawing each time setNeedsDisplay is called and installs only the newest one. A shared
 * generation counter numbers each request, and a drawing is checked against it both before it runs
 * and again before it is installed on the main queue.
 */
#include "uikit/richtext/MK_AsyncView.h"

#include "base/MainQueue.h"
#include "uikit/richtext/MK_RunTimeRuntimeObserver.h"

#include <QPainter>
#include <QPointer>

MK_AsyncView::MK_AsyncView(QWidget* parent)
    : QWidget(parent)
    , m_generation(std::make_shared<std::atomic<quint64>>(0))
{
    // Makes sure the shared observer exists, hooked to the main event loop, before any drawing is
    // queued.
    MK_RunTimeRuntimeObserver::shared();
    setAttribute(Qt::WA_TranslucentBackground);
}

MK_AsyncView::~MK_AsyncView() = default;

void MK_AsyncView::setNeedsDisplay()
{
    if (!m_drawTask)
        return;
    // A copy, so the blocks stay valid even if the task is replaced while they run.
    const MK_AsyncTask task = *m_drawTask;
    if (task.willDisplayBlock)
        task.willDisplayBlock(this);
    std::function<MK_AsyncDrawing()> drawing;
    if (task.disPlayBlock)
        drawing = task.disPlayBlock(this);

    // Request 5 makes the counter 5; if request 6 arrives first, request 5's checks fail and it is
    // dropped.
    const quint64 generation = ++*m_generation;
    const auto latest = m_generation;
    QPointer<MK_AsyncView> self(this);
    auto operation = [self, latest, generation, drawing, did = task.didDisplaBlocky] {
        // Superseded before it started: nothing to draw.
        if (latest->load() != generation)
            return;
        MK_AsyncDrawing result = drawing ? drawing() : MK_AsyncDrawing{};
        base::MainQueue::async([self, latest, generation, result = std::move(result), did]() mutable {
            // The view may be gone, or a newer drawing queued, by the time this runs.
            if (!self || latest->load() != generation)
                return;
            self->installDrawing(std::move(result));
            if (did)
                did(self);
        });
    };
    // Asynchronous drawings wait in the observer until the main loop is about to block.
    if (m_isAsync)
        MK_RunTimeRuntimeObserver::shared().addPendingDrawOperation(std::move(operation));
    else
        base::MainQueue::async(std::move(operation));
}

void MK_AsyncView::installDrawing(MK_AsyncDrawing drawing)
{
    m_contents = std::move(drawing.image);
    ++m_installed;
    update();
    emit drawingInstalled();
}

void MK_AsyncView::paintEvent(QPaintEvent*)
{
    if (m_contents.isNull())
        return;
    QPainter painter(this);
    painter.drawImage(QPointF(0, 0), m_contents);
}
