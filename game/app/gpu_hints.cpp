#include <cstdint>

// Hybrid-GPU laptops pick the discrete GPU for executables that export these.
extern "C" {
__attribute__((visibility("default"), used)) uint32_t NvOptimusEnablement = 1;
__attribute__((visibility("default"), used)) int32_t AmdPowerXpressRequestHighPerformance = 1;
}
