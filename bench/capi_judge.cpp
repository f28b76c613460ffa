// Helper of bench/capi: judges one raw linear frame through libdiagonal's C
// interface (the shared library, as a renderer's test links it) RUNS times,
// the data set loaded once before the clock starts, and prints the median
// time of one judgement in seconds and the verdict's status.
// Usage: capi_judge DIR FRAME W H X Y RUNS
#include <diagonal/diagonal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 8) {
        std::fprintf(stderr, "usage: capi_judge DIR FRAME W H X Y RUNS\n");
        return 2;
    }
    diagonal_dataset* d = nullptr;
    if (diagonal_dataset_load(argv[1], &d) != DIAGONAL_OK) {
        std::fprintf(stderr, "capi_judge: %s\n", d != nullptr ? diagonal_dataset_error(d) : "");
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    const std::vector<std::uint8_t> frame((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    const auto w = static_cast<std::uint32_t>(std::atol(argv[3]));
    const auto h = static_cast<std::uint32_t>(std::atol(argv[4]));
    const long long x = std::atoll(argv[5]);
    const long long y = std::atoll(argv[6]);
    const int runs = std::atoi(argv[7]);
    std::vector<double> times;
    int status = 2;
    for (int k = 0; k < runs; ++k) {
        diagonal_verdict* v = nullptr;
        const auto start = std::chrono::steady_clock::now();
        const int code = diagonal_judge_indexed(d, frame.data(), frame.size(), DIAGONAL_FORM_LINEAR,
                                                w, h, x, y, 0, &v);
        const auto end = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double>(end - start).count());
        if (code != DIAGONAL_OK) {
            std::fprintf(stderr, "capi_judge: %s\n", diagonal_verdict_error(v));
            return 2;
        }
        status = diagonal_verdict_status(v);
        diagonal_verdict_free(v);
    }
    diagonal_dataset_free(d);
    std::nth_element(times.begin(), times.begin() + runs / 2, times.end());
    std::printf("%.9f %d\n", times[static_cast<std::size_t>(runs / 2)], status);
    return 0;
}
