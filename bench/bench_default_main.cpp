// The main of every benchmark program that needs nothing before or after its benchmarks.
#include "bench/bench_main.h"

int main(int argc, char** argv) { return bench_run(&argc, argv); }
