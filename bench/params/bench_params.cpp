// Settings texts read into the model and produced from it, per second.
#include <benchmark/benchmark.h>

#include <string>

#include "params/parameter_list.h"

namespace {

using velsa::params::Parameter;
using velsa::params::ParameterList;
using velsa::params::ParameterType;

// A text that moves every parameter away from its default, CR LF line ends as in a file.
std::string fullText(const ParameterList& list) {
    std::string text;
    for (const Parameter& p : list.parameters()) {
        std::string value = p.type == ParameterType::String ? std::string(12, '7') : p.defaultValue + "1";
        text += p.key + "=" + value + "\r\n";
    }
    return text;
}

const ParameterList& description() {
    static const ParameterList list;
    return list;
}

void BM_ParseSettingsText(benchmark::State& state) {
    ParameterList list = description();
    const std::string text = fullText(list);
    for (auto _ : state) {
        list.parseSettingsText(text);
        benchmark::DoNotOptimize(list.parameters().data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
    state.counters["lines"] = static_cast<double>(list.parameterCount());
}
BENCHMARK(BM_ParseSettingsText);

void BM_FormatSettingsText(benchmark::State& state) {
    ParameterList list = description();
    list.parseSettingsText(fullText(list));
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = list.formatSettingsText();
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_FormatSettingsText);

void BM_ParseThenFormat(benchmark::State& state) {
    ParameterList list = description();
    const std::string text = fullText(list);
    for (auto _ : state) {
        list.parseSettingsText(text);
        std::string produced = list.formatSettingsText();
        benchmark::DoNotOptimize(produced.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseThenFormat);

} // namespace
