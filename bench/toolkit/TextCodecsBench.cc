// Measures the text encoders and number conversions against a plain loop
// over the same bytes in the same run, and prints each one's ratio to its
// reference so that results compare across machines.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "common/toolkit/StringTk.h"
#include "common/toolkit/UnitTools.h"

namespace {

// 64 KiB of every byte value, and the same bytes in their encoded forms.
const std::string& Bytes() {
  static const std::string bytes = [] {
    std::string b;
    // 131 is odd, so the low byte runs through all 256 values before it repeats: 7, 138, 13 and so
    // on. Over 64 KiB each value occurs 256 times, in the same order on every run.
    for (size_t i = 0; i < 64 * 1024; ++i) b += static_cast<char>((i * 131 + 7) & 0xFF);
    return b;
  }();
  return bytes;
}
const std::string& Base64Text() {
  // Encoded once, on the first call, then shared, so the decoder and its reference loop read the
  // very same text.
  static const std::string text = StringTk::Base64Encode(Bytes());
  return text;
}
const std::string& UriText() {
  static const std::string text = StringTk::URIEncode(Bytes());
  return text;
}
const std::vector<std::string>& NumberTexts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> t;
    uint64_t v = 1;
    // The product wraps modulo 2^64, which is well defined for unsigned values. The shift by 0 to
    // 47 bits varies the length of the texts: a shift of 47 leaves at most 17 bits, so six digits
    // or fewer, while an unshifted value can have 20.
    for (int i = 0; i < 1024; ++i, v = v * 6364136223846793005ull + 1442695040888963407ull)
      t.push_back(StringTk::UInt64ToStr(v >> (i % 48)));
    return t;
  }();
  return texts;
}

// The reference: one table lookup per byte into an output of the same size,
// the least work any byte-wise codec does.
std::string TranslateBytes(const std::string& in) {
  static const auto table = [] {
    std::array<char, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = static_cast<char>(i ^ 0x5A);
    return t;
  }();
  // Sized up front so that the loop only stores and never grows the string.
  std::string out(in.size(), '\0');
  // char may be signed, so without the cast a byte such as 0x80 could become a negative index.
  for (size_t i = 0; i < in.size(); ++i) out[i] = table[static_cast<unsigned char>(in[i])];
  return out;
}

// Must run after the timing loop, when iterations() holds the final count. The size passed in is
// that of the input, so decoders report encoded bytes per second, not decoded ones.
void BytesProcessed(benchmark::State& state, size_t per_iteration) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * per_iteration));
}

void Reference_Bytes(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(TranslateBytes(Bytes()));
  BytesProcessed(state, Bytes().size());
}
void Reference_Base64Text(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(TranslateBytes(Base64Text()));
  BytesProcessed(state, Base64Text().size());
}
void Reference_UriText(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(TranslateBytes(UriText()));
  BytesProcessed(state, UriText().size());
}
void Base64Encode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(StringTk::Base64Encode(Bytes()));
  BytesProcessed(state, Bytes().size());
}
void Base64Decode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(StringTk::Base64Decode(Base64Text()));
  BytesProcessed(state, Base64Text().size());
}
void URIEncode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(StringTk::URIEncode(Bytes()));
  BytesProcessed(state, Bytes().size());
}
void URIDecode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(StringTk::URIDecode(UriText()));
  BytesProcessed(state, UriText().size());
}

// The reference for number texts: accumulate the digits by hand.
void Reference_Digits(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::string& text : NumberTexts()) {
      uint64_t v = 0;
      // For "407" v goes 4, 40, 407. Nothing is checked: the texts were printed from 64-bit
      // values, so they hold digits only and cannot overflow.
      for (char c : text) v = v * 10 + static_cast<uint64_t>(c - '0');
      benchmark::DoNotOptimize(v);
    }
  }
}
void StrToUInt64(benchmark::State& state) {
  for (auto _ : state)
    for (const std::string& text : NumberTexts()) benchmark::DoNotOptimize(StringTk::StrToUInt64(text));
}
void IsValidUint64(benchmark::State& state) {
  for (auto _ : state)
    for (const std::string& text : NumberTexts()) benchmark::DoNotOptimize(StringTk::IsValidUint64(text));
}
void HumanStrToInt64(benchmark::State& state) {
  for (auto _ : state)
    for (const std::string& text : NumberTexts()) benchmark::DoNotOptimize(UnitTools::HumanStrToInt64(text));
}
void HumanStrToUInt64Limit(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::string& text : NumberTexts()) {
      uint64_t out = 0;
      benchmark::DoNotOptimize(UnitTools::HumanStrToUInt64Limit(text, out, UINT64_MAX, true, false));
    }
  }
}
void UInt64ToStr(benchmark::State& state) {
  // Parsed before the timed loop, so that only the formatting is measured, on the same numbers
  // that Reference_Digits reads.
  std::vector<uint64_t> values;
  for (const std::string& text : NumberTexts()) values.push_back(StringTk::StrToUInt64(text));
  for (auto _ : state)
    for (uint64_t v : values) benchmark::DoNotOptimize(StringTk::UInt64ToStr(v));
}

// The function names registered here are the keys PrintRatios looks up. A renamed function, or an
// argument that adds a suffix to the name, drops its pair from the ratios.
BENCHMARK(Reference_Bytes);
BENCHMARK(Base64Encode);
BENCHMARK(URIEncode);
BENCHMARK(Reference_Base64Text);
BENCHMARK(Base64Decode);
BENCHMARK(Reference_UriText);
BENCHMARK(URIDecode);
BENCHMARK(Reference_Digits);
BENCHMARK(StrToUInt64);
BENCHMARK(IsValidUint64);
BENCHMARK(HumanStrToInt64);
BENCHMARK(HumanStrToUInt64Limit);
BENCHMARK(UInt64ToStr);

// Keeps each run's time per iteration while printing as usual.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Aggregate rows such as mean or median and failed runs are left out. When a benchmark repeats
  // under one name, the last repetition's time stays.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    // The base class does the console output; without this call the usual table would be missing.
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios() const {
    // Each pair shares its input, or for UInt64ToStr the same numbers, so dividing the times per
    // iteration needs no scaling by size.
    static const std::pair<const char*, const char*> kPairs[] = {
        {"Base64Encode", "Reference_Bytes"},       {"URIEncode", "Reference_Bytes"},
        {"Base64Decode", "Reference_Base64Text"},  {"URIDecode", "Reference_UriText"},
        {"StrToUInt64", "Reference_Digits"},       {"IsValidUint64", "Reference_Digits"},
        {"HumanStrToInt64", "Reference_Digits"},   {"HumanStrToUInt64Limit", "Reference_Digits"},
        {"UInt64ToStr", "Reference_Digits"},
    };
    std::printf("\nTime relative to the plain loop over the same bytes:\n");
    for (auto [name, reference] : kPairs) {
      auto measured = times_.find(name);
      auto base = times_.find(reference);
      // A benchmark filter can leave out either side of a pair; such a pair is skipped, as is a
      // zero time that could not be divided by.
      if (measured == times_.end() || base == times_.end() || base->second <= 0) continue;
      // Above 1 means slower than the reference: 50 us against 20 us prints 2.50x.
      std::printf("  %-24s %6.2fx %s\n", name, measured->second / base->second, reference);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the flags it knows from argv, so whatever remains is a mistake and ends
  // the program before anything runs.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Needs the times gathered during the run, so it comes after it.
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
