// The benchmark programs' shared start and exit (bench_main.h): the usual reporter, chosen by the
// command line as ever, with every run checked against its CPU budget and every run that reported an
// error counted on the way through.
#include "bench/bench_main.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

// The name is the bare function name as registered, and the limit is in seconds per iteration
// whatever unit the benchmark reports in.
struct cpu_budget_t {
    std::string benchmark;
    double seconds;
};

// The list is a function-local static because bench_cpu_budget_t objects in other source files add
// to it during static initialisation, whose order across files is unspecified. The first call
// constructs it, whoever makes that call.
std::vector<cpu_budget_t>& cpu_budgets() {
    static std::vector<cpu_budget_t> budgets;
    return budgets;
}

// A run over its CPU budget becomes an error that names the figure; every other run shows the budget
// it met as the counter "budget", in the run's time unit.
void check_cpu_budget(benchmark::BenchmarkReporter::Run* run) {
    // Aggregate rows such as means are skipped, and a run that already failed keeps its own
    // message. The iteration test also guards the division below.
    if (run->error_occurred || run->run_type != benchmark::BenchmarkReporter::Run::RT_Iteration ||
        run->iterations <= 0)
        return;
    for (const cpu_budget_t& b : cpu_budgets()) {
        // function_name leaves out the arguments, so one budget covers every Arg variant. The
        // first matching entry decides, as both outcomes below return.
        if (b.benchmark != run->run_name.function_name) continue;
        // The accumulated time is the total in seconds. With 0.03 s over 1000 iterations the
        // figure is 30e-6, which misses a budget of 20e-6; in microseconds the multiplier is 1e6
        // and the message reads 30 against 20.
        double per_iteration = run->cpu_accumulated_time / (double)run->iterations;
        double unit = benchmark::GetTimeUnitMultiplier(run->time_unit);
        const char* name = benchmark::GetTimeUnitString(run->time_unit);
        if (per_iteration <= b.seconds) {
            run->counters["budget"] = b.seconds * unit;
            return;
        }
        char message[160];
        std::snprintf(message, sizeof message, "CPU time %.3g %s per iteration is over its budget of %.3g %s",
                      per_iteration * unit, name, b.seconds * unit, name);
        run->error_occurred = true;
        run->error_message = message;
        return;
    }
}

// Wraps the reporter that prints and owns it. Each batch of runs passes through the budget check
// before it is shown, and failures are kept in failed for bench_run to list at exit.
class error_count_reporter_t : public benchmark::BenchmarkReporter {
public:
    explicit error_count_reporter_t(benchmark::BenchmarkReporter* shown) : shown_(shown) {}
    bool ReportContext(const Context& context) override {
        // The wrapped reporter holds its own stream pointers, so it must be given these before it
        // prints the context.
        shown_->SetOutputStream(&GetOutputStream());
        shown_->SetErrorStream(&GetErrorStream());
        return shown_->ReportContext(context);
    }
    void ReportRuns(const std::vector<Run>& reported) override {
        // The runs arrive const, and the budget check writes counters and errors into them, so a
        // copy is changed and shown.
        std::vector<Run> runs = reported;
        for (Run& run : runs) {
            // Must come before the error test, so that a missed budget is collected like an error
            // the benchmark raised itself.
            check_cpu_budget(&run);
            if (run.error_occurred) failed.push_back(run.benchmark_name() + ": " + run.error_message);
        }
        shown_->ReportRuns(runs);
    }
    void Finalize() override { shown_->Finalize(); }
    std::vector<std::string> failed;

private:
    std::unique_ptr<benchmark::BenchmarkReporter> shown_;
};

}  // namespace

int bench_run(int* argc, char** argv) {
    benchmark::Initialize(argc, argv);
    if (benchmark::ReportUnrecognizedArguments(*argc, argv)) return 1;
    // Created after Initialize, because the choice of reporter depends on the flags parsed there.
    error_count_reporter_t reporter(benchmark::CreateDefaultDisplayReporter());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (reporter.failed.empty()) return 0;
    std::fprintf(stderr, "%s: %zu benchmark%s reported an error:\n", argv[0], reporter.failed.size(),
                 reporter.failed.size() == 1 ? "" : "s");
    for (const std::string& line : reporter.failed) std::fprintf(stderr, "  %s\n", line.c_str());
    return 1;
}

bench_cpu_budget_t::bench_cpu_budget_t(const char* benchmark, double seconds) {
    // Runs before main for objects at namespace scope, so the list is filled by the time any run
    // is reported.
    cpu_budgets().push_back(cpu_budget_t{benchmark, seconds});
}

double bench_thread_seconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

// Both figures must already be in the named unit; the chain benchmarks multiply seconds by 1e3 to
// pass "ms". A figure equal to the budget passes.
void bench_check_budget(benchmark::State& state, const char* what, double measured, double budget, const char* unit) {
    state.counters["budget"] = budget;
    if (measured <= budget) return;
    char message[160];
    std::snprintf(message, sizeof message, "%s %.3g %s is over its budget of %.3g %s", what, measured, unit, budget,
                  unit);
    state.SkipWithError(message);
}
