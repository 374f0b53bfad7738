// Run from a Release or RelWithDebInfo build:
//   analysis_bench --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
// Goals: one tick under 1 ms (median); the exclusive-or of two views within 1.5 times a plain
// loop that reads two buffers of the same size and writes a third (the memory floor of the
// operation), measured in interleaved rounds after the benchmarks; the plain copy is shown too.
#include "detector/analysis/motion_analysis.h"

#include <QDate>
#include <QGuiApplication>
#include <QImage>
#include <QTime>
#include <QtGlobal>

#include <benchmark/benchmark.h>

#include "../support/rounds.h"
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// A room with a little noise, and the same room with an object in it.
QImage makeFrame(int seed, bool object)
{
    QImage image(320, 240, QImage::Format_RGB32);
    std::uint32_t state = 12345u + static_cast<std::uint32_t>(seed);
    for (int y = 0; y < 240; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < 320; ++x) {
            state = state * 1664525u + 1013904223u;
            const int n = static_cast<int>(state >> 30);
            const int base = y < 160 ? 120 : 70;
            line[x] = qRgb(base + n, base - 10 + n, base - 20 + n);
        }
    }
    if (object)
        for (int y = 60; y < 200; ++y)
            for (int x = 100 + seed % 50; x < 180 + seed % 50; ++x)
                image.setPixel(x, y, qRgb(230, 200, 40));
    return image;
}

// One analysis tick, DiffFrames through ShowIntruder, with movement in every tick (the stamp is
// drawn each time), as the detection cycle runs it every 500 ms. Second argument: 0 classic,
// 1 robust.
void BM_AnalysisTick(benchmark::State &state)
{
    const std::vector<QImage> frames = {makeFrame(1, false), makeFrame(2, true), makeFrame(3, false),
                                        makeFrame(4, true)};
    size_t next = 0;
    torv::MotionAnalysis analysis(
        [&](torv::ViewImage &view) { view.setPicture(frames[next++ % frames.size()]); },
        [] { return QDateTime(QDate(2005, 6, 14), QTime(21, 7, 33)); });
    analysis.setGridResolution(static_cast<int>(state.range(0)));
    analysis.setAnalysisMode(state.range(1) ? torv::AnalysisMode::Robust : torv::AnalysisMode::Classic);
    analysis.ShowGrid = true;
    analysis.tick();
    std::int64_t triggered = 0;
    for (auto _ : state) {
        if (analysis.tick())
            ++triggered;
        analysis.Triggered = false;
    }
    state.counters["triggered"] =
        benchmark::Counter(static_cast<double>(triggered), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_AnalysisTick)
    ->ArgsProduct({{20, 40}, {0, 1}})
    ->ArgNames({"resolution", "robust"})
    ->Unit(benchmark::kMicrosecond);

// The exclusive-or step of DiffFrames on the whole view.
void BM_ExclusiveOrStep(benchmark::State &state)
{
    torv::ViewImage current, analysis;
    current.setPicture(makeFrame(1, true));
    analysis.setPicture(makeFrame(2, false));
    for (auto _ : state) {
        analysis.BitBlt(0, 0, current.width(), current.height(), current, 0, 0,
                        torv::ViewImage::RasterOp::SrcInvert);
        benchmark::DoNotOptimize(analysis.image().constBits());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * current.image().sizeInBytes());
}
BENCHMARK(BM_ExclusiveOrStep);

// A plain copy of the same bytes: the memory limit the exclusive-or is measured against.
void BM_PlainCopy(benchmark::State &state)
{
    torv::ViewImage current, analysis;
    current.setPicture(makeFrame(1, true));
    const QImage &from = current.image();
    std::vector<unsigned char> to(static_cast<size_t>(from.sizeInBytes()));
    for (auto _ : state) {
        std::memcpy(to.data(), from.constBits(), to.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * from.sizeInBytes());
}
BENCHMARK(BM_PlainCopy);

// The plain loop the exclusive-or is held against: two buffers read, one written, word by word,
// vectorised by the compiler (O3 for this function whatever the build type).
__attribute__((optimize("O3"))) void plainTwoInOneOut(const std::vector<std::uint32_t> &a,
                                                      const std::vector<std::uint32_t> &b,
                                                      std::vector<std::uint32_t> &out)
{
    const std::uint32_t *__restrict x = a.data();
    const std::uint32_t *__restrict y = b.data();
    std::uint32_t *__restrict z = out.data();
    const std::size_t n = out.size();
    for (std::size_t i = 0; i < n; ++i)
        z[i] = x[i] ^ y[i];
}

void BM_PlainTwoInOneOut(benchmark::State &state)
{
    const std::size_t words = static_cast<std::size_t>(torv::ViewImage().image().sizeInBytes()) / 4;
    std::vector<std::uint32_t> a(words, 0x123456u), b(words, 0x654321u), out(words);
    for (auto _ : state) {
        plainTwoInOneOut(a, b, out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(words * 4));
}
BENCHMARK(BM_PlainTwoInOneOut);

// The exclusive-or step against the plain loop in interleaved rounds, the order swapped every
// round: the ratio of their times, min / median / max.
void compareWithPlainLoop()
{
    torv::ViewImage current, analysis;
    current.setPicture(makeFrame(1, true));
    analysis.setPicture(makeFrame(2, false));
    const std::size_t words = static_cast<std::size_t>(current.image().sizeInBytes()) / 4;
    std::vector<std::uint32_t> a(words, 0x123456u), b(words, 0x654321u), out(words);
    const auto time = [](auto &&step) {
        constexpr int Steps = 500;
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < Steps; ++i)
            step();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / Steps;
    };
    const auto xorStep = [&] {
        analysis.BitBlt(0, 0, current.width(), current.height(), current, 0, 0,
                        torv::ViewImage::RasterOp::SrcInvert);
        benchmark::DoNotOptimize(analysis.image().constBits());
    };
    const auto plainStep = [&] {
        plainTwoInOneOut(a, b, out);
        benchmark::DoNotOptimize(out.data());
    };
    time(xorStep);
    time(plainStep);
    std::vector<double> ratios;
    double xorUs = 0, plainUs = 0;
    torv::bench::interleaved(
        21, [&](int) { return time(xorStep); }, [&](int) { return time(plainStep); },
        [&](int, double x, double p) {
            ratios.push_back(x / p);
            xorUs += x * 1e6 / 21;
            plainUs += p * 1e6 / 21;
        });
    std::printf("exclusive-or of two views %.1f us, plain loop two in one out %.1f us (means); ratio, 21 "
                "interleaved rounds: %.2f / %.2f / %.2f (min / median / max; goal: at most 1.5)\n",
                xorUs, plainUs, torv::bench::at(ratios, 0), torv::bench::at(ratios, 0.5),
                torv::bench::at(ratios, 1));
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv); // the stamp needs fonts
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    compareWithPlainLoop();
    return 0;
}
