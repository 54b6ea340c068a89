// The rich-text label against Qt's own text layout: a 500-character paragraph laid out
// and drawn in the same width with the same font, into a picture of the same size.
//
// Label_* runs the label's own drawing (what its drawing thread runs: the layout of every
// character and the drawing of each line's items); QTextLayout_* lays the same text out
// with QTextLayout and draws it. Paired_* runs both in turn in every iteration and
// reports each side's CPU time per call (label_us, qt_us) and their ratio, which is the
// figure to quote on a shared machine.
#include "uikit/richtext/MK_Label.h"
#include "uikit/text/AttributedString.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QTextLayout>

#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <memory>

namespace {

constexpr double kWidth = 400;

QFont benchFont()
{
    QFont font;
    font.setPixelSize(14);
    return font;
}

// 500 characters of the kind a transcript holds: Chinese with English words and digits.
QString paragraph(bool latin)
{
    const QString piece = latin ? QStringLiteral("The quick brown fox jumps over the lazy dog, then naps. ")
                                : QStringLiteral("今天下午三点的会议改到 Room 402，请大家带上 Q3 的预算表格。");
    QString text;
    while (text.size() < 500)
        text += piece;
    return text.left(500);
}

struct LabelSide {
    MK_Label label;
    explicit LabelSide(bool latin)
    {
        // Sized by its text within the width, so that its picture is as tall as the text.
        label.setTranslatesAutoresizingMaskIntoConstraints(false);
        label.setMaximumWidth(int(kWidth));
        AttributedString text = AttributedString::matt(paragraph(latin));
        text.font(benchFont());
        label.setAttributeStr(text);
    }
    void run()
    {
        // The label's own drawing task, run here instead of on its drawing thread.
        const MK_AsyncDrawing drawing = label.drawTask()->disPlayBlock(&label)();
        benchmark::DoNotOptimize(drawing.image.constBits());
    }
};

struct QtSide {
    QString text;
    explicit QtSide(bool latin) : text(paragraph(latin)) {}
    void run()
    {
        QTextLayout layout(text, benchFont());
        layout.beginLayout();
        double y = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(kWidth);
            line.setPosition({0, y});
            y += line.height();
        }
        layout.endLayout();
        QImage image(int(kWidth), int(std::ceil(y)), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setPen(Qt::black);
        layout.draw(&painter, {0, 0});
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    }
};

template <class Side>
void runOne(benchmark::State& state)
{
    Side side(state.range(0) != 0);
    for (auto _ : state)
        side.run();
}

double cpuSeconds()
{
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

void runPaired(benchmark::State& state)
{
    LabelSide label(state.range(0) != 0);
    QtSide qt(state.range(0) != 0);
    double labelSeconds = 0;
    double qtSeconds = 0;
    bool labelFirst = true;
    for (auto _ : state) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool labelTurn = (turn == 0) == labelFirst;
            const double start = cpuSeconds();
            if (labelTurn)
                label.run();
            else
                qt.run();
            (labelTurn ? labelSeconds : qtSeconds) += cpuSeconds() - start;
        }
        labelFirst = !labelFirst;
    }
    using benchmark::Counter;
    state.counters["label_us"] = Counter(labelSeconds * 1e6, Counter::kAvgIterations);
    state.counters["qt_us"] = Counter(qtSeconds * 1e6, Counter::kAvgIterations);
    state.counters["ratio"] = qtSeconds > 0 ? labelSeconds / qtSeconds : 0;
}

} // namespace

// Argument: 1 for an English paragraph, 0 for Chinese mixed with English.
BENCHMARK(runOne<LabelSide>)->Name("Label_Paragraph500")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(runOne<QtSide>)->Name("QTextLayout_Paragraph500")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(runPaired)->Name("Paired_Paragraph500")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
