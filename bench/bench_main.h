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
