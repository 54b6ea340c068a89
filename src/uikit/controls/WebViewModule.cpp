#include "uikit/controls/WebViewModule.h"

#include "foundation/log/LogHelper.h"
#include "uikit/controls/WebViewPage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLibrary>
#include <QOpenGLContext>

// Qt's hook for the context that every OpenGL context of the process shares with; the
// web engine's own start-up sets it the same way when it is loaded before the
// application object.
QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();
QT_END_NAMESPACE

namespace {

WebViewPageFactory g_factory = nullptr;
QOpenGLContext* g_shareContext = nullptr;

void releaseShareContext()
{
    if (qt_gl_global_share_context() == g_shareContext)
        qt_gl_set_global_share_context(nullptr);
    delete g_shareContext;
    g_shareContext = nullptr;
}

// The engine draws its pages with OpenGL in contexts shared with one global context,
// which it expects to exist before it is loaded (normally made at the application's
// start). Made here instead, so that a program that never shows a page never pays for
// OpenGL. Without OpenGL the engine falls back to drawing in software.
void ensureShareContext()
{
    if (qt_gl_global_share_context() || !qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    auto* context = new QOpenGLContext;
    if (!context->create()) {
        KITLOG("no OpenGL context for the web engine; it draws in software");
        delete context;
        return;
    }
    g_shareContext = context;
    qt_gl_set_global_share_context(context);
    qAddPostRoutine(releaseShareContext);
}

} // namespace

QStringList WebViewModule::candidatePaths()
{
    const QString chosen = qEnvironmentVariable("SONQUILL_WEBVIEW_MODULE");
    if (!chosen.isEmpty())
        return {chosen};
    QStringList paths;
    const QString programDir = QCoreApplication::applicationDirPath();
    if (!programDir.isEmpty())
        paths << QDir::cleanPath(programDir + QLatin1Char('/') + QStringLiteral(SK_WEBVIEW_MODULE_INSTALLED));
    paths << QStringLiteral(SK_WEBVIEW_MODULE_BUILT);
    return paths;
}

bool WebViewModule::isLoaded()
{
    return g_factory != nullptr;
}

WebViewPage* WebViewModule::makePage(QWidget* parent, QString* error)
{
    if (!g_factory) {
        QString why;
        const QStringList paths = candidatePaths();
        QString found;
        for (const QString& path : paths) {
            if (QFileInfo(path).isFile()) {
                found = path;
                break;
            }
        }
        if (found.isEmpty()) {
            why = QStringLiteral("web page module not found in ") + paths.join(QStringLiteral(", "));
        } else {
            ensureShareContext();
            // Kept loaded for good: the engine cannot be unloaded once it has started.
            auto* library = new QLibrary(found);
            auto factory = reinterpret_cast<WebViewPageFactory>(library->resolve(kWebViewPageFactoryName));
            if (factory) {
                g_factory = factory;
            } else {
                why = library->errorString();
                library->unload();
                delete library;
            }
        }
        if (!g_factory) {
            KITLOG("web page module unavailable: ", why.toStdString());
            if (error)
                *error = why;
            return nullptr;
        }
    }
    return g_factory(parent);
}
