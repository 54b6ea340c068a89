#pragma once

#include "uikit/richtext/MK_AsyncTask.h"

#include <QImage>
#include <QWidget>

#include <atomic>
#include <memory>
#include <optional>

// A view whose picture is made by a drawing task, on the main thread after the current
// event, or on the kit's drawing thread when isAsync is set; the picture is installed on
// the main thread and painted as the view's contents. Only the newest drawing is
// installed: one queued after it supersedes it, and a superseded drawing that has not
// started yet is skipped.
class MK_AsyncView : public QWidget {
    Q_OBJECT
public:
    explicit MK_AsyncView(QWidget* parent = nullptr);
    ~MK_AsyncView() override;

    bool isAsync() const { return m_isAsync; }
    void setIsAsync(bool async) { m_isAsync = async; }
    const std::optional<MK_AsyncTask>& drawTask() const { return m_drawTask; }
    void setDrawTask(std::optional<MK_AsyncTask> task) { m_drawTask = std::move(task); }

    // Starts a drawing (the view's stand-in for "needs display").
    void setNeedsDisplay();
    // The installed picture.
    const QImage& contents() const { return m_contents; }
    // How many drawings were installed.
    int installedDrawings() const { return m_installed; }

signals:
    void drawingInstalled();

protected:
    void paintEvent(QPaintEvent* event) override;
    // Installs a finished drawing, on the main thread.
    virtual void installDrawing(MK_AsyncDrawing drawing);

private:
    bool m_isAsync = false;
    std::optional<MK_AsyncTask> m_drawTask;
    QImage m_contents;
    int m_installed = 0;
    // Shared with queued drawings, which read the newest generation to know whether
    // they are still wanted and check that the view is still alive.
    std::shared_ptr<std::atomic<quint64>> m_generation;
};
