// Frames encoded and decoded per second, one exchange's round trip over a pseudo-terminal, and the
// CPU a wait on a silent controller costs. Figures only; nothing here passes or fails.
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "device/device.h"
#include "device/messages.h"
#include "sim/virtual_controller.h"

using namespace morvik::kora::messages;

namespace {

// Takes every byte, as an empty output queue of unbounded size would.
class SinkOutput : public morvik::io::OutputStream {
public:
    bool isOpen() const override { return true; }
    void close() override {}
    bool open() override { return true; }
    std::int32_t room() override { return 1 << 20; }
    bool isDrained() override { return true; }
    std::int32_t write(const void* buffer, std::int32_t n) override {
        benchmark::DoNotOptimize(buffer);
        bytes += n;
        return n;
    }
    std::int64_t bytes = 0;
};

void BM_EncodeSettingsFrame(benchmark::State& state) {
    SettingsMessage message(std::string(static_cast<std::size_t>(state.range(0)), 'k'));
    SinkOutput out;
    for (auto _ : state)
        benchmark::DoNotOptimize(message.writeTo(out));
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(out.bytes);
}
BENCHMARK(BM_EncodeSettingsFrame)->Arg(100)->Arg(1015);

void BM_EncodeFragmentFrame(benchmark::State& state) {
    std::vector<std::uint8_t> data(1024, 0x5A);
    SinkOutput out;
    for (auto _ : state) {
        DataFragmentMessage message;
        message.setData(data.data(), data.size());
        message.setOffset(4096);
        benchmark::DoNotOptimize(message.writeTo(out));
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(out.bytes);
}
BENCHMARK(BM_EncodeFragmentFrame);

void BM_DecodeFrame(benchmark::State& state) {
    // Payloads as they sit in the receive buffer: identity, version text, a full settings text.
    const std::vector<std::uint8_t> id = {0x39, 0x30, 0, 0};
    std::vector<std::uint8_t> text = {27, 0};
    const std::string version = "VelsaR2\n000.047\nApr 17 2020";
    text.insert(text.end(), version.begin(), version.end());
    std::vector<std::uint8_t> settings(1015, 'k');
    settings.push_back(0);
    struct Frame {
        std::uint16_t type;
        const std::vector<std::uint8_t>* payload;
    };
    const Frame frames[] = {{kIdInfo, &id}, {kText, &text}, {kSettings, &settings}};
    const Frame& f = frames[state.range(0)];
    for (auto _ : state) {
        auto message =
            createMessage(f.type, f.payload->data(), static_cast<std::uint16_t>(f.payload->size()));
        benchmark::DoNotOptimize(message.get());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(f.type == kIdInfo ? "identity" : f.type == kText ? "version text" : "1015-byte settings");
}
BENCHMARK(BM_DecodeFrame)->DenseRange(0, 2);

// A controller on a pseudo-terminal and a device object pointed at it, with a private port store.
struct Rig {
    explicit Rig(velsa::sim::Options options) : controller(std::move(options)) {
        dir = (std::filesystem::temp_directory_path() / "velsa-bench-XXXXXX").string();
        if (::mkdtemp(dir.data()))
            ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
        started = controller.start();
        device = std::make_unique<B220_Device>();
        device->setPortName(controller.portPath());
    }
    ~Rig() {
        device.reset();
        controller.stop();
        std::filesystem::remove_all(dir);
    }
    velsa::sim::VirtualController controller;
    std::unique_ptr<B220_Device> device;
    std::string dir;
    bool started = false;
};

void BM_RoundTripReadIdInfo(benchmark::State& state) {
    Rig rig{velsa::sim::Options{}};
    if (!rig.started) {
        state.SkipWithError(rig.controller.error().c_str());
        return;
    }
    std::int64_t failures = 0;
    for (auto _ : state) {
        std::uint32_t serial = 0;
        if (rig.device->readIdInfo(serial) != 1)
            ++failures;
    }
    state.counters["failures"] = static_cast<double>(failures);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RoundTripReadIdInfo)->UseRealTime()->Unit(benchmark::kMillisecond);

double threadCpuSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double wallSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// CPU seconds the waiting thread burns per second of waiting for a reply that never comes.
void BM_SilentWaitCpu(benchmark::State& state) {
    velsa::sim::Options options;
    options.faults.silent = true;
    Rig rig{options};
    if (!rig.started) {
        state.SkipWithError(rig.controller.error().c_str());
        return;
    }
    rig.device->setReplyTimeout(static_cast<std::uint32_t>(state.range(0)));
    double cpu = 0;
    double wall = 0;
    int result = 0;
    for (auto _ : state) {
        const double cpu0 = threadCpuSeconds();
        const double wall0 = wallSeconds();
        std::uint32_t serial = 0;
        result = rig.device->readIdInfo(serial);
        cpu += threadCpuSeconds() - cpu0;
        wall += wallSeconds() - wall0;
    }
    state.counters["cpu_s_per_wait_s"] = wall > 0 ? cpu / wall : 0;
    state.counters["result"] = result;
}
BENCHMARK(BM_SilentWaitCpu)->Arg(2000)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
