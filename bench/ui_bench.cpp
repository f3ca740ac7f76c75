// Window toolkit: one frame of the launcher at 1200 x 720 (hero scenery with embers, logo, stone
// panel with PLAY button, progress bar and three news cards with scenery placeholders), split
// into building ImGui's draw lists and rendering them with SDL's software renderer on a private
// Xvfb; and the font atlas build at interface scales 1, 1.5 and 2 with its size.
// Target: building the draw lists under 1 ms per frame.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cstdio>
#include <memory>
#include <string>

#include "ui_harness.h"

namespace {

using emw::test::UiHarness;

UiHarness* harness() {
    static std::unique_ptr<UiHarness> ui = [] {
        std::string why;
        auto created = UiHarness::try_create(1.0f, why);
        if (!created) std::fprintf(stderr, "bench_ui: %s\n", why.c_str());
        return created;
    }();
    return ui.get();
}

struct FrameState {
    emw::app::SceneState hero;
    emw::app::SceneState cards[3];
    float time = 0;
};

ImDrawData* build(UiHarness& ui, FrameState& state) {
    state.time += 1.0f / 60.0f;
    return ui.build_frame(1200, 720, 1.0f / 60.0f, [&] {
        emw::test::draw_window_layout(ui, ImVec2(1200, 720), state.hero, state.cards, state.time,
                                      1.0f / 60.0f, true);
    });
}

void BM_BuildFrame(benchmark::State& bench) {
    UiHarness* ui = harness();
    if (!ui) return bench.SkipWithError("Xvfb cannot start");
    ui->fonts();
    FrameState frame;
    for (int i = 0; i < 180; ++i) build(*ui, frame);  // 3 s: embers at their steady number
    int vertices = 0;
    for (auto _ : bench) {
        ImDrawData* data = build(*ui, frame);
        vertices = data->TotalVtxCount;
    }
    bench.counters["vertices"] = vertices;
    bench.counters["embers"] = static_cast<double>(frame.hero.embers.size());
}
BENCHMARK(BM_BuildFrame)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_RenderSoftware(benchmark::State& bench) {
    UiHarness* ui = harness();
    if (!ui) return bench.SkipWithError("Xvfb cannot start");
    FrameState frame;
    for (int i = 0; i < 180; ++i) build(*ui, frame);
    for (auto _ : bench) {
        bench.PauseTiming();
        ImDrawData* data = build(*ui, frame);
        bench.ResumeTiming();
        ui->render_draw_data(data);
    }
}
BENCHMARK(BM_RenderSoftware)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_AtlasBuild(benchmark::State& bench) {
    UiHarness* ui = harness();
    if (!ui) return bench.SkipWithError("Xvfb cannot start");
    const float scale = static_cast<float>(bench.range(0)) / 100.0f;
    emw::app::Fonts fonts;
    for (auto _ : bench) {
        if (!fonts.rebuild(scale)) return bench.SkipWithError("atlas build failed");
    }
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    atlas->GetTexDataAsRGBA32(&pixels, &width, &height);
    bench.counters["width"] = width;
    bench.counters["height"] = height;
    bench.counters["fonts"] = atlas->Fonts.Size;
    bench.counters["texture_MiB"] = width * height * 4.0 / (1024.0 * 1024.0);
    // Put the harness's own fonts back for the other benchmarks.
    const_cast<emw::app::Fonts&>(ui->fonts()).rebuild(ui->scale());
}
BENCHMARK(BM_AtlasBuild)->Arg(100)->Arg(150)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
