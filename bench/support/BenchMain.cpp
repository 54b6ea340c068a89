// The one main() of every benchmark program: Google Benchmark takes its own flags, and
// anything left over is an error rather than silently ignored, so that a mistyped filter
// or option never produces a run that measured something else. A QCoreApplication exists
// for the programs whose code posts to the main thread; programs that show screens get a
// QApplication, offscreen unless a platform is chosen.
#ifdef SK_BENCH_GUI
#include <QApplication>
#else
#include <QCoreApplication>
#endif

#include <cstdlib>

#include <benchmark/benchmark.h>

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
#ifdef SK_BENCH_GUI
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
#else
    QCoreApplication application(argc, argv);
#endif
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
