// Cost of a thrown-and-caught C++ exception: in a program without the crash library's throw hook, and in one with
// it, both before crash capture starts (the hook only passes the throw on) and after (it keeps the throw site's
// frames). Prints ns per throw and the ratios. Built twice: with VANTOR_THROW_HOOK and without.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#ifdef VANTOR_THROW_HOOK
#include "VantorSDK/Crash/VantorCPPExceptionMonitor.h"
#endif

namespace {

constexpr int kThrows = 200'000;

// A few frames deep, like a throw from inside the program's own calls.
[[gnu::noinline]] void throwFromDepth(int depth)
{
    if (depth == 0)
        throw std::runtime_error("bench");
    throwFromDepth(depth - 1);
}

double nanosecondsPerThrow()
{
    int caught = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kThrows; ++i) {
        try {
            throwFromDepth(8);
        } catch (const std::runtime_error&) {
            ++caught;
        }
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (caught != kThrows)
        std::abort();
    return std::chrono::duration<double, std::nano>(elapsed).count() / kThrows;
}

} // namespace

int main(int argc, char** argv)
{
    nanosecondsPerThrow(); // warm up the unwinder's caches
#ifndef VANTOR_THROW_HOOK
    (void)argc;
    (void)argv;
    std::printf("%.1f\n", nanosecondsPerThrow());
#else
    (void)argc;
    (void)argv;
    // The same loop in the program built without the hook.
    double without = 0;
    if (FILE* plain = ::popen(VANTOR_THROW_PLAIN, "r")) {
        if (std::fscanf(plain, "%lf", &without) != 1)
            without = 0;
        ::pclose(plain);
    }
    const double passing = nanosecondsPerThrow();
    VantorCPPExceptionMonitor::start([](const std::string&, const std::string&, void* const*, size_t) {});
    const double recording = nanosecondsPerThrow();
    std::printf("throw and catch, 9 frames deep, %d throws each\n", kThrows);
    if (without > 0)
        std::printf("  without the hook:            %8.1f ns per throw\n", without);
    std::printf("  hook, capture off:           %8.1f ns per throw\n", passing);
    std::printf("  hook, recording the frames:  %8.1f ns per throw\n", recording);
    std::printf("  ratio recording / capture off: %6.2f\n", recording / passing);
    // The plain program loads far fewer libraries, and the unwinder looks each frame up among them.
    if (without > 0)
        std::printf("  ratio recording / without:   %8.2f\n  ratio capture off / without: %8.2f\n",
                    recording / without, passing / without);
#endif
    return 0;
}
