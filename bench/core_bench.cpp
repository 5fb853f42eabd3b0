// Exact money: parsing stored text, arithmetic and formatting.
#include "tl_core/money/decimal.h"
#include "tl_core/money/money.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

namespace {

std::vector<std::string> storedAmounts(std::size_t n)
{
    std::mt19937_64 rng(42);
    std::uniform_int_distribution<long long> cents(-5'000'000, 5'000'000);
    std::vector<std::string> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(tl::Decimal(cents(rng)).dividedBy(tl::Decimal(100), 2).toString().toStdString());
    return out;
}

void BM_Parse(benchmark::State &state)
{
    const auto texts = storedAmounts(1024);
    std::size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(tl::Decimal::tryParse(std::string_view(texts[i++ & 1023])));
}
BENCHMARK(BM_Parse);

void BM_Add(benchmark::State &state)
{
    const tl::Decimal a = tl::Decimal::parse(std::string_view("1234.56"));
    const tl::Decimal b = tl::Decimal::parse(std::string_view("-78.9"));
    for (auto _ : state)
        benchmark::DoNotOptimize(a + b);
}
BENCHMARK(BM_Add);

void BM_Multiply(benchmark::State &state)
{
    const tl::Decimal a = tl::Decimal::parse(std::string_view("1234.56"));
    const tl::Decimal b = tl::Decimal::parse(std::string_view("1.0825"));
    for (auto _ : state)
        benchmark::DoNotOptimize(a * b);
}
BENCHMARK(BM_Multiply);

void BM_FormatAmount(benchmark::State &state)
{
    const tl::Decimal a = tl::Decimal::parse(std::string_view("-1234567.891"));
    for (auto _ : state)
        benchmark::DoNotOptimize(tl::formatAmount(a));
}
BENCHMARK(BM_FormatAmount);

void BM_SumMillionStoredAmounts(benchmark::State &state)
{
    const auto texts = storedAmounts(1'000'000);
    for (auto _ : state) {
        tl::Decimal sum;
        for (const auto &t : texts)
            sum += *tl::Decimal::tryParse(std::string_view(t));
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_SumMillionStoredAmounts)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
