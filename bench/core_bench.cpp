// Exact money: parsing stored text, arithmetic and formatting.
//
// The formatting benchmarks count heap allocations per call and end with the
// cost of formatAmount as a ratio to a raw one-pass writer of the same text.
#include "tl_core/money/decimal.h"
#include "tl_core/money/money.h"

#include <benchmark/benchmark.h>

#include <QString>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

// Every heap allocation of the process, QString's and GMP's included, is
// counted here. A process-wide counter is the point of it, and this binary
// is the only place it exists.
namespace {
std::atomic<std::size_t> g_allocations {0};
} // namespace

#if defined(__GLIBC__)
extern "C" {
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *pointer, std::size_t size);
void __libc_free(void *pointer);

void *malloc(std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}

void *calloc(std::size_t count, std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}

void *realloc(void *pointer, std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(pointer, size);
}

void free(void *pointer)
{
    __libc_free(pointer);
}
}
#else
// Elsewhere only operator new is seen; QString's own allocations are not.
void *operator new(std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void *pointer) noexcept
{
    std::free(pointer);
}

void operator delete(void *pointer, std::size_t) noexcept
{
    std::free(pointer);
}
#endif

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

// Runs `body` in the timing loop and reports the allocations per call.
template<typename Body> void countingAllocations(benchmark::State &state, Body body)
{
    const std::size_t before = g_allocations.load(std::memory_order_relaxed);
    for (auto _ : state)
        body();
    const std::size_t after = g_allocations.load(std::memory_order_relaxed);
    state.counters["allocs"] = benchmark::Counter(double(after - before), benchmark::Counter::kAvgIterations);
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

// The least a money text can cost: "-$1,234,567.89" written from a machine
// word of cents into one exactly sized string, with nothing to decide.
QString rawMoneyText(long long cents)
{
    const bool minus = cents < 0;
    const unsigned long long magnitude = minus ? 0ull - (unsigned long long)cents : (unsigned long long)cents;
    char digits[24];
    const int count = int(std::to_chars(digits, digits + sizeof digits, magnitude).ptr - digits);
    const int whole = count > 2 ? count - 2 : 1;
    const int marks = (whole - 1) / 3;
    QString out(qsizetype(minus + 1 + whole + marks + 3), Qt::Uninitialized);
    QChar *p = out.data();
    if (minus)
        *p++ = u'-';
    *p++ = u'$';
    const int lead = count > 2 ? 0 : 3 - count; // zeros for amounts below one
    for (int i = 0; i < whole; ++i) {
        if (i > 0 && (whole - i) % 3 == 0)
            *p++ = u',';
        *p++ = QLatin1Char(i < lead ? '0' : digits[i - lead]);
    }
    *p++ = u'.';
    for (int i = count - 2; i < count; ++i)
        *p++ = QLatin1Char(i < 0 ? '0' : digits[i]);
    return out;
}

void BM_FormatAmount(benchmark::State &state)
{
    const tl::Decimal a = tl::Decimal::parse(std::string_view("-1234567.891"));
    countingAllocations(state, [&] { benchmark::DoNotOptimize(tl::formatAmount(a)); });
}
BENCHMARK(BM_FormatAmount);

void BM_FormatAmountOnePassBaseline(benchmark::State &state)
{
    if (rawMoneyText(-123456789) != tl::formatAmount(tl::Decimal::parse(std::string_view("-1234567.891"))))
        state.SkipWithError("the baseline does not write the same text");
    countingAllocations(state, [] { benchmark::DoNotOptimize(rawMoneyText(-123456789)); });
}
BENCHMARK(BM_FormatAmountOnePassBaseline);

void BM_GroupedInt(benchmark::State &state)
{
    countingAllocations(state, [] { benchmark::DoNotOptimize(tl::groupedInt(-1234567)); });
}
BENCHMARK(BM_GroupedInt);

void BM_WithDecimalMark(benchmark::State &state)
{
    const QString text = QStringLiteral("1234.5678");
    const tl::NumberMarks marks {.decimal = QStringLiteral(","), .group = QStringLiteral(".")};
    countingAllocations(state, [&] { benchmark::DoNotOptimize(tl::withDecimalMark(text, marks)); });
}
BENCHMARK(BM_WithDecimalMark);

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

// The console report, keeping each run's CPU time (the machine may be shared,
// so wall time is noisy) so that the ratio can be printed after the last run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration)
                m_nanoseconds[run.benchmark_name()] = run.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }

    void printRatio(const std::string &name, const std::string &baseline) const
    {
        const auto a = m_nanoseconds.find(name);
        const auto b = m_nanoseconds.find(baseline);
        if (a == m_nanoseconds.end() || b == m_nanoseconds.end() || b->second <= 0)
            return;
        std::printf("%s / %s (CPU time): %.2fx\n", name.c_str(), baseline.c_str(), a->second / b->second);
    }

private:
    std::map<std::string, double> m_nanoseconds;
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("BM_FormatAmount", "BM_FormatAmountOnePassBaseline");
    benchmark::Shutdown();
    return 0;
}
