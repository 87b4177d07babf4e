// What the shape fold costs on its own: folds the lines of a file as one fenced text (as
// line_templates::folded_cost does) several times on one processor and prints the best time.
// The fold sees more lines here than in a compress, where only the lines of some slices are
// fenced: compare builds with each other, not with `make bench`.
//
// Usage: bench_fold FILE [--runs N]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "core/line_templates/line_templates.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_fold FILE [--runs N]\n");
    return 2;
  }
  int runs = 5;
  if (argc >= 4 && std::string_view(argv[2]) == "--runs") runs = std::max(1, std::atoi(argv[3]));
  std::ifstream in(argv[1], std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  double best = 1e30;
  std::uint64_t cost = 0;
  for (int r = 0; r < runs; ++r) {
    const auto start = std::chrono::steady_clock::now();
    cost = vantrel::line_templates::folded_cost(text).value_or(0);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  std::printf("%zu bytes, folded cost %llu, best of %d: %.2f ms (%.1f MB/s)\n", text.size(),
              static_cast<unsigned long long>(cost), runs, best, static_cast<double>(text.size()) / 1e3 / best);
  return 0;
}
