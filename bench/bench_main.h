#pragma once
// How every benchmark program starts and exits: bench_run runs the benchmarks the command line
// asks for and returns non-zero when any of them reported an error (a missed budget, a heap call
// in a frame that must make none, missing packs), so a failed benchmark fails the program.
int bench_run(int* argc, char** argv);

namespace benchmark {
class State;
}

// Seconds of CPU time the calling thread has used: the budgets are checked on it, as a machine
// busy with other work stretches wall time but not the work's own CPU time.
double bench_thread_seconds();

// Reports an error on the benchmark (failing its program) when measured is above budget; what and
// unit name the figure in the message, e.g. "mean step" and "ms".
void bench_check_budget(benchmark::State& state, const char* what, double measured, double budget, const char* unit);

// A budget on a benchmark's CPU time per iteration: the figure its CPU column shows (the thread's CPU
// time with the timing pauses left out), checked as its runs are reported, so a run over it fails its
// program like any other error. Declared once per benchmark at namespace scope, e.g.
// static const bench_cpu_budget_t s_budget("BM_Name", 20e-6);
struct bench_cpu_budget_t {
    bench_cpu_budget_t(const char* benchmark, double seconds);
};
