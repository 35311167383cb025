/*
 * map_bench.cpp -- the cost of one frame of a cell map: the change
 * tracking of a new map and the triangles of every cell for the scene
 * graph, for the 1600 cells the tools ask for.
 *
 *   map_bench [--benchmark_filter=...]
 *
 * Three cases: a republished map whose cells did not change (a frame of
 * the fade), a map whose every cell changed (every cell then flashes: the
 * most triangles a frame can have), and the full frame of the scene graph:
 * the same work plus filling the node's geometry. The goal is well under
 * a millisecond a frame; run it on an optimised build.
 */
#include "tools_support.h"

#include <QGuiApplication>
#include <QSGGeometry>

#include <benchmark/benchmark.h>

#include <random>

namespace {

constexpr int kCells = 1600;
constexpr double kWidth = 784, kHeight = 140;

QByteArray randomMap(std::mt19937 &random)
{
    QByteArray map(kCells, '\0');
    for (char &c : map)
        c = char(random() % 6);
    return map;
}

void BM_MapUpdateNothingChanged(benchmark::State &state)
{
    std::mt19937 random(7);
    const QByteArray map = randomMap(random);
    std::vector<double> changed;
    QByteArray previous;
    std::vector<CellMap::Vertex> vertices;
    CellMap::trackChanges(changed, previous, map, 0);
    double now = 10;
    for (auto _ : state) {
        CellMap::trackChanges(changed, previous, map, now);
        benchmark::DoNotOptimize(
            CellMap::fillVertices(vertices, map, QStringLiteral("defrag"), true, kWidth, kHeight, changed, now));
        now += 1.0 / 30;
    }
}
BENCHMARK(BM_MapUpdateNothingChanged);

void BM_MapUpdateEveryCellChanged(benchmark::State &state)
{
    std::mt19937 random(7);
    QByteArray a = randomMap(random), b = a;
    for (char &c : b)
        c = char((c + 1) % 6);
    std::vector<double> changed;
    QByteArray previous;
    std::vector<CellMap::Vertex> vertices;
    CellMap::trackChanges(changed, previous, a, 0);
    double now = 1;
    bool flip = false;
    for (auto _ : state) {
        const QByteArray &next = flip ? a : b;
        flip = !flip;
        CellMap::trackChanges(changed, previous, next, now);
        benchmark::DoNotOptimize(
            CellMap::fillVertices(vertices, next, QStringLiteral("wipe"), false, kWidth, kHeight, changed, now));
        now += 0.1;
    }
}
BENCHMARK(BM_MapUpdateEveryCellChanged);

void BM_MapFrameWithGeometry(benchmark::State &state)
{
    std::mt19937 random(7);
    QByteArray a = randomMap(random), b = a;
    for (char &c : b)
        c = char((c + 1) % 6);
    std::vector<double> changed;
    QByteArray previous;
    std::vector<CellMap::Vertex> vertices;
    QSGGeometry geometry(QSGGeometry::defaultAttributes_ColoredPoint2D(), 0);
    geometry.setDrawingMode(QSGGeometry::DrawTriangles);
    CellMap::trackChanges(changed, previous, a, 0);
    double now = 1;
    bool flip = false;
    for (auto _ : state) {
        const QByteArray &next = flip ? a : b;
        flip = !flip;
        CellMap::trackChanges(changed, previous, next, now);
        const int n = CellMap::fillVertices(vertices, next, QStringLiteral("carve"), true, kWidth, kHeight, changed, now);
        geometry.allocate(n);
        std::memcpy(geometry.vertexData(), vertices.data(), size_t(n) * sizeof(CellMap::Vertex));
        benchmark::DoNotOptimize(geometry.vertexData());
        now += 0.1;
    }
}
BENCHMARK(BM_MapFrameWithGeometry);

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
