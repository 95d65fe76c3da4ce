// The benchmark programs' shared start and exit (bench_main.h): the usual reporter, chosen by the
// command line as ever, with every run that reported an error counted on the way through.
#include "bench/bench_main.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

class error_count_reporter_t : public benchmark::BenchmarkReporter {
public:
    explicit error_count_reporter_t(benchmark::BenchmarkReporter* shown) : shown_(shown) {}
    bool ReportContext(const Context& context) override {
        shown_->SetOutputStream(&GetOutputStream());
        shown_->SetErrorStream(&GetErrorStream());
        return shown_->ReportContext(context);
    }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.error_occurred) failed.push_back(run.benchmark_name() + ": " + run.error_message);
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
    error_count_reporter_t reporter(benchmark::CreateDefaultDisplayReporter());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (reporter.failed.empty()) return 0;
    std::fprintf(stderr, "%s: %zu benchmark%s reported an error:\n", argv[0], reporter.failed.size(),
                 reporter.failed.size() == 1 ? "" : "s");
    for (const std::string& line : reporter.failed) std::fprintf(stderr, "  %s\n", line.c_str());
    return 1;
}

double bench_thread_seconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

void bench_check_budget(benchmark::State& state, const char* what, double measured, double budget, const char* unit) {
    state.counters["budget"] = budget;
    if (measured <= budget) return;
    char message[160];
    std::snprintf(message, sizeof message, "%s %.3g %s is over its budget of %.3g %s", what, measured, unit, budget,
                  unit);
    state.SkipWithError(message);
}
