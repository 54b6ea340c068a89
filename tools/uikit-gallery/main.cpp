#include "Gallery.h"

#include "uikit/Asset.h"

#include <QApplication>
#include <QByteArray>
#include <QCommandLineParser>
#include <QEventLoop>
#include <QImage>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

// fontconfig keeps per-thread caches that it never frees; the rich-text labels lay text
// out on their drawing thread. Only a sanitizer build reads this.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

namespace {

// The value of --scale, read before the application object exists (the parser below
// checks it again): the screen's device pixel ratio is fixed when the application
// starts, and what is drawn ahead of the page (the rich-text labels' images, the
// pictures of sheets, menus and toasts) is drawn at that ratio.
double requestedScale(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument == "--scale" && i + 1 < argc)
            return QByteArray(argv[i + 1]).toDouble();
        if (argument.startsWith("--scale="))
            return argument.mid(8).toDouble();
    }
    return 1;
}

} // namespace

// uikit-gallery --out FILE: draws every colour, image and control of the toolkit with
// its name into one PNG, offscreen, so that the art can be reviewed at a glance.
int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const double ratio = requestedScale(argc, argv) > 1.5 ? 2.0 : 1.0;
    if (ratio > 1 && !qEnvironmentVariableIsSet("QT_SCALE_FACTOR"))
        qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("Draws the toolkit's colours, images and controls into one PNG.");
    parser.addHelpOption();
    QCommandLineOption out("out", "PNG file to write.", "FILE");
    QCommandLineOption scale("scale", "Device pixel ratio of the picture (1 or 2).", "N", "1");
    parser.addOption(out);
    parser.addOption(scale);
    parser.process(app);
    if (!parser.isSet(out)) {
        std::fprintf(stderr, "uikit-gallery: --out FILE is required\n");
        return 2;
    }

    QWidget page;
    page.setAutoFillBackground(true);
    QPalette palette = page.palette();
    palette.setColor(QPalette::Window, Asset::Greytone_BG().color());
    palette.setColor(QPalette::WindowText, Asset::Greytone_NormalD7().color());
    page.setPalette(palette);
    auto* layout = new QVBoxLayout(&page);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(20);
    auto* title = new QLabel(QStringLiteral("Sonquill 界面组件库 · 颜色、图片与控件"));
    QFont titleFont = title->font();
    titleFont.setPixelSize(22);
    titleFont.setBold(true);
    title->setFont(titleFont);
    layout->addWidget(title);
    layout->addWidget(gallery::colorsSection());
    layout->addWidget(gallery::imagesSection());
    layout->addWidget(gallery::textSection());
    layout->addWidget(gallery::fieldsSection());
    layout->addWidget(gallery::richTextSection());
    layout->addWidget(gallery::controlsSection());
    page.setFixedWidth(1280);
    page.adjustSize();
    // The page holds the focus, so that the fields show the looks they were given.
    page.setFocusPolicy(Qt::StrongFocus);
    page.show();
    page.setFocus();
    // Let the labels that draw in the background finish, and the page settle to them.
    QEventLoop settle;
    QTimer::singleShot(400, &settle, &QEventLoop::quit);
    settle.exec();
    page.adjustSize();
    QTimer::singleShot(300, &settle, &QEventLoop::quit);
    settle.exec();

    QImage image(page.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Asset::Greytone_BG().color());
    page.render(&image);
    if (!image.save(parser.value(out))) {
        std::fprintf(stderr, "uikit-gallery: cannot write %s\n", qPrintable(parser.value(out)));
        return 1;
    }
    return 0;
}
