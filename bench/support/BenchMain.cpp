// The one main() of every benchmark program: Google Benchmark takes its own flags, and
// anything left over is an error rather than silently ignored, so that a mistyped filter
// or option never produces a run that measured something else. A QCoreApplication exists
// for the programs whose code posts to the main thread.
#include <QCoreApplication>

#include <benchmark/benchmark.h>

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    QCoreApplication application(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
