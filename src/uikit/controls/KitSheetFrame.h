#pragma once

#include <QObject>

class QDialog;
class QWidget;

// Draws every window-modal sheet as a sheet: while one is shown, the window it belongs
// to is dimmed and carries the sheet's shadow, and a sheet without a title bar gets a
// one-pixel edge, so that neither the page's text nor its colours run into the sheet.
// Where the desktop, not the application, places the sheet (Wayland), the sheet carries
// its shadow in its own window instead, in a clear band around it.
// Installed once on the application; it only watches sheets being made, shown, moved and
// hidden, and never changes an event.
class KitSheetFrame : public QObject {
    Q_OBJECT
public:
    static void install();
    // The layer that dims this window while a sheet is over it; null when none is shown.
    static QWidget* dimLayer(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit KitSheetFrame(QObject* parent);
    static bool isSheet(QObject* object);
    void sheetShown(QDialog* sheet);
    void sheetHidden(QDialog* sheet);
    static void prepareWindow(QWidget* window);
    static void carryOwnShadow(QDialog* sheet);
};
