#pragma once

#include <QString>
#include <QStringList>

class QWidget;
class WebViewPage;

// Finds and loads the web page module, and with it the web engine, the first time a
// page is asked for; the program starts without either. Once loaded the module stays.
class WebViewModule {
public:
    // A new page inside parent, or null when the module cannot be loaded; error then
    // says why.
    static WebViewPage* makePage(QWidget* parent, QString* error = nullptr);
    static bool isLoaded();

    // Where the module is looked for, in order: the file named by the environment
    // variable SONQUILL_WEBVIEW_MODULE alone when it is set; otherwise beside an
    // installed program (../lib/sonquill-kit/ from its folder), then in the build tree.
    static QStringList candidatePaths();
};
