// Encode and decode of a small request and of large collections through the
// field lists, against a hand-written little-endian field loop over the same
// messages and against memcpy of the same bytes. After the run it prints the
// codec's speed as a fraction of the hand-written loop's and of memcpy's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "net/msg/NetMessageEncDec.h"

namespace {

// A small request: integers and two padded strings, decoded into views.
class SmallReqMsg : public NetMessageEncDec<SmallReqMsg> {
 public:
  SmallReqMsg() : NetMessageEncDec(2001) {}
  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    // One list gives the wire order for both directions, since the class has no separate decode.
    // HandEncode and HandDecode repeat this order field by field and must change together with it.
    ctx % obj->owner % obj->entry_type % Pad4(obj->parent_id) % Pad4(obj->name) % obj->mode % obj->umask %
        obj->uid % obj->gid % obj->flags;
  }
  uint32_t owner = 0;
  int32_t entry_type = 0;
  // A view holds only a pointer and a length, so the buffer or array it points at must outlive the
  // message.
  StrView parent_id;
  StrView name;
  int32_t mode = 0;
  uint16_t umask = 0;
  uint32_t uid = 0;
  uint32_t gid = 0;
  uint8_t flags = 0;
};

// A 52-byte statistics sample, the element of a large collection.
struct Sample {
  uint64_t time = 0;
  uint32_t a = 0;
  uint32_t b = 0;
  uint64_t c = 0;
  uint64_t d = 0;
  uint64_t e = 0;
  uint64_t f = 0;
  // The fields add up to 52 bytes on the wire (five of 8 and three of 4), but where 64-bit
  // integers align to 8 the struct takes 56 in memory.
  uint32_t g = 0;
  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->time % obj->a % obj->b % obj->c % obj->d % obj->e % obj->f % obj->g;
  }
};

// One collection of multi-field records: as MakeSamples fills it, 8 bytes of head and 20,000 * 52
// of elements, 1,040,008 bytes in all.
class SamplesRespMsg : public NetMessageEncDec<SamplesRespMsg> {
 public:
  SamplesRespMsg() : NetMessageEncDec(2052) {}
  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % Coll(obj->samples);
  }
  std::vector<Sample> samples;
};

// One collection of plain integers. On a little-endian host the elements lie in the vector just as
// they do on the wire, unlike the samples with their padding.
class IdsRespMsg : public NetMessageEncDec<IdsRespMsg> {
 public:
  IdsRespMsg() : NetMessageEncDec(2186) {}
  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % Coll(obj->ids);
  }
  std::vector<uint32_t> ids;
};

// With 12 and 16 characters, both strings need three padding bytes, so the padding code runs for
// each of them.
const char kParent[] = "5-6A2B3C4D-1";
const char kName[] = "results-2024.dat";

// The views refer to the arrays above, which live as long as the program, so the message can be
// returned by value.
SmallReqMsg MakeSmall() {
  SmallReqMsg msg;
  msg.owner = 7;
  msg.entry_type = 2;
  msg.parent_id = StrView::Of(kParent);
  msg.name = StrView::Of(kName);
  msg.mode = 0755;
  msg.umask = 022;
  msg.uid = 1000;
  msg.gid = 1000;
  msg.flags = 1;
  return msg;
}

SamplesRespMsg MakeSamples() {
  SamplesRespMsg msg;
  for (uint32_t i = 0; i < 20000; ++i) msg.samples.push_back({i, i, i + 1, i, i, i, i, i});
  return msg;
}

IdsRespMsg MakeIds() {
  IdsRespMsg msg;
  for (uint32_t i = 0; i < 100000; ++i) msg.ids.push_back(i * 7);
  return msg;
}

// The hand-written loop: one bounds check and one little-endian copy per
// field, no field lists, no templates beyond the width.
struct HandWriter {
  char* buf;
  uint32_t cap;
  uint32_t pos = 0;
  bool ok = true;
  template <typename T>
  void Put(T v) {
    if (pos + sizeof(T) <= cap) {
      // A copy instead of an assignment through a cast pointer, because fields may lie unaligned:
      // in the small request uid starts at offset 58.
      std::memcpy(buf + pos, &v, sizeof(T));
    } else {
      ok = false;
    }
    // The position moves on even when the field did not fit. It is then past cap, so no later
    // field lands in the buffer either, and the padding loop in PutStr4 still ends.
    pos += sizeof(T);
  }
  // Padding is counted from the length word, not from the start of the payload: 12 characters take
  // 4 + 12 + 1 = 17 bytes and are filled up to 20.
  void PutStr4(StrView s) {
    uint32_t start = pos;
    Put(s.len);
    if (pos + s.len + 1 <= cap) {
      std::memcpy(buf + pos, s.data, s.len);
      buf[pos + s.len] = 0;
    } else {
      ok = false;
    }
    pos += s.len + 1;
    while ((pos - start) % 4) Put<uint8_t>(0);
  }
};

struct HandReader {
  const char* buf;
  uint32_t len;
  uint32_t pos = 0;
  bool ok = true;
  template <typename T>
  void Get(T& v) {
    if (pos + sizeof(T) <= len) {
      std::memcpy(&v, buf + pos, sizeof(T));
    } else {
      ok = false;
      // A failed read yields zero, so callers never use an uninitialized value. As pos then lies
      // past len, every later read fails too.
      v = 0;
    }
    pos += sizeof(T);
  }
  // Leaves a view into the buffer and copies nothing; on failure before that point s keeps its old
  // value.
  void GetStr4(StrView& s) {
    uint32_t start = pos;
    uint32_t n;
    Get(n);
    // The sum is taken in 64 bits because n comes from the input: in 32 bits a length of
    // 0xFFFFFFFF plus 1 would wrap to 0 and pass. The test for the NUL comes last, once its
    // position is known to be inside the buffer.
    if (!ok || uint64_t{pos} + n + 1 > len || buf[pos + n] != 0) {
      ok = false;
      return;
    }
    s = StrView{buf + pos, n};
    pos += n + 1;
    // The outer modulo makes the padding 0 when the string already ends on a multiple of 4: 17
    // bytes give 3, 16 bytes give 0 rather than 4.
    pos += (4 - (pos - start) % 4) % 4;
    if (pos > len) ok = false;
  }
};

// The benchmark templates pick the overload by message type. For MakeSmall's values the result is
// 8 + 20 + 24 + 15 = 67 bytes.
void HandEncode(const SmallReqMsg& m, HandWriter& w) {
  w.Put(m.owner);
  w.Put(m.entry_type);
  w.PutStr4(m.parent_id);
  w.PutStr4(m.name);
  w.Put(m.mode);
  w.Put(m.umask);
  w.Put(m.uid);
  w.Put(m.gid);
  w.Put(m.flags);
}
bool HandDecode(SmallReqMsg& m, HandReader& r) {
  r.Get(m.owner);
  r.Get(m.entry_type);
  r.GetStr4(m.parent_id);
  r.GetStr4(m.name);
  r.Get(m.mode);
  r.Get(m.umask);
  r.Get(m.uid);
  r.Get(m.gid);
  r.Get(m.flags);
  return r.ok;
}
// A collection with total: head reserved, elements, head back-filled.
template <typename C, typename PutOne>
void HandPutCollection(HandWriter& w, const C& items, PutOne put_one) {
  uint32_t start = w.pos;
  w.Put<uint32_t>(0);
  w.Put<uint32_t>(0);
  for (const auto& item : items) put_one(item);
  // The total includes the 8 bytes of the head itself: three 4-byte ids give 20.
  uint32_t total = w.pos - start;
  auto count = static_cast<uint32_t>(items.size());
  // After an overflow the head may itself lie outside the buffer, so it is filled in only when
  // everything fitted.
  if (w.ok) {
    std::memcpy(w.buf + start, &total, 4);
    std::memcpy(w.buf + start + 4, &count, 4);
  }
}
template <typename V, typename GetOne>
bool HandGetCollection(HandReader& r, std::vector<V>& items, uint32_t wire_size, GetOne get_one) {
  uint32_t start = r.pos;
  uint32_t total;
  uint32_t count;
  r.Get(total);
  r.Get(count);
  if (!r.ok) return false;
  items.clear();
  // The count is capped by what the remaining bytes can hold, so a huge count in a short buffer
  // cannot force a huge allocation: 400 bytes left at 4 bytes each reserve at most 100 elements.
  items.reserve(std::min(count, (r.len - r.pos) / wire_size));
  for (uint32_t i = 0; i < count && r.ok; ++i) {
    V item;
    get_one(item);
    // An element cut off by the end of the buffer is dropped, and the loop then stops.
    if (r.ok) items.push_back(item);
  }
  // The bytes consumed must match the total in the head, which catches a count that disagrees with
  // it.
  return r.ok && r.pos - start == total;
}

void HandEncode(const SamplesRespMsg& m, HandWriter& w) {
  HandPutCollection(w, m.samples, [&w](const Sample& s) {
    w.Put(s.time);
    w.Put(s.a);
    w.Put(s.b);
    w.Put(s.c);
    w.Put(s.d);
    w.Put(s.e);
    w.Put(s.f);
    w.Put(s.g);
  });
}
bool HandDecode(SamplesRespMsg& m, HandReader& r) {
  // 52 is the element's size on the wire, not sizeof(Sample); it serves only to cap the
  // reservation.
  return HandGetCollection(r, m.samples, 52, [&r](Sample& s) {
    r.Get(s.time);
    r.Get(s.a);
    r.Get(s.b);
    r.Get(s.c);
    r.Get(s.d);
    r.Get(s.e);
    r.Get(s.f);
    r.Get(s.g);
  });
}
void HandEncode(const IdsRespMsg& m, HandWriter& w) {
  HandPutCollection(w, m.ids, [&w](uint32_t id) { w.Put(id); });
}
bool HandDecode(IdsRespMsg& m, HandReader& r) {
  return HandGetCollection(r, m.ids, 4, [&r](uint32_t& id) { r.Get(id); });
}

// Encodes twice: a sizing pass to learn the length, then a pass into a buffer of exactly that
// length. The benchmarks take their buffer sizes and reference bytes from here, so the codec, the
// hand loop and memcpy are measured over equal byte counts.
template <typename Msg>
std::vector<char> PayloadOf(const Msg& msg) {
  Encoder sizing = Encoder::Sizing();
  msg.EncodePayload(sizing);
  std::vector<char> bytes(sizing.Length());
  Encoder enc(bytes.data(), static_cast<uint32_t>(bytes.size()));
  msg.EncodePayload(enc);
  return bytes;
}

template <typename Msg, Msg (*kMake)()>
void BM_CodecEncode(benchmark::State& state) {
  Msg msg = kMake();
  std::vector<char> buf(PayloadOf(msg).size());
  for (auto _ : state) {
    // A new encoder per iteration starts again at the front of the same buffer, so no allocation
    // of the buffer is timed.
    Encoder enc(buf.data(), static_cast<uint32_t>(buf.size()));
    msg.EncodePayload(enc);
    benchmark::DoNotOptimize(enc.Length());
    benchmark::ClobberMemory();
  }
  // This yields the bytes_per_second counter that RatioReporter collects; without it the benchmark
  // would have no ratio.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buf.size()));
}
template <typename Msg, Msg (*kMake)()>
void BM_HandEncode(benchmark::State& state) {
  Msg msg = kMake();
  std::vector<char> buf(PayloadOf(msg).size());
  for (auto _ : state) {
    HandWriter w{buf.data(), static_cast<uint32_t>(buf.size())};
    HandEncode(msg, w);
    benchmark::DoNotOptimize(w.pos);
    benchmark::ClobberMemory();
  }
  // Checked outside the timed loop: the comparison means something only if both encoders produce
  // the same bytes.
  if (std::vector<char>(buf) != PayloadOf(msg)) state.SkipWithError("hand-written bytes differ");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buf.size()));
}
template <typename Msg, Msg (*kMake)()>
void BM_MemcpyEncode(benchmark::State& state) {
  std::vector<char> src = PayloadOf(kMake());
  std::vector<char> buf(src.size());
  for (auto _ : state) {
    std::memcpy(buf.data(), src.data(), src.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buf.size()));
}
template <typename Msg, Msg (*kMake)()>
void BM_CodecDecode(benchmark::State& state) {
  std::vector<char> bytes = PayloadOf(kMake());
  Msg msg;
  for (auto _ : state) {
    bool ok = msg.DecodePayload(bytes.data(), bytes.size());
    benchmark::DoNotOptimize(ok);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
template <typename Msg, Msg (*kMake)()>
void BM_HandDecode(benchmark::State& state) {
  std::vector<char> bytes = PayloadOf(kMake());
  // Kept across iterations: clear() in HandGetCollection leaves the vector's capacity, so only the
  // first decode has to allocate. It is declared after bytes, which its views point into.
  Msg msg;
  for (auto _ : state) {
    HandReader r{bytes.data(), static_cast<uint32_t>(bytes.size())};
    bool ok = HandDecode(msg, r);
    benchmark::DoNotOptimize(ok);
    benchmark::ClobberMemory();
  }
  // Encoding the decoded message again with the codec must give back the input, which shows that
  // no field was lost or misplaced.
  if (PayloadOf(msg) != bytes) state.SkipWithError("hand-written decode differs");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
template <typename Msg, Msg (*kMake)()>
void BM_MemcpyDecode(benchmark::State& state) {
  // A copy costs the same in both directions; the second name gives the decode rows their own
  // figure to divide by.
  BM_MemcpyEncode<Msg, kMake>(state);
}

// The names are built as kind, direction and label, and PrintRatios looks them up by the same
// strings. A new label must be added to its list as well, or its ratios are not printed.
#define LORM_CODEC_BENCH(Msg, Make, label)                                   \
  BENCHMARK_TEMPLATE(BM_CodecEncode, Msg, Make)->Name("Codec/Encode/" label);  \
  BENCHMARK_TEMPLATE(BM_HandEncode, Msg, Make)->Name("Hand/Encode/" label);    \
  BENCHMARK_TEMPLATE(BM_MemcpyEncode, Msg, Make)->Name("Memcpy/Encode/" label); \
  BENCHMARK_TEMPLATE(BM_CodecDecode, Msg, Make)->Name("Codec/Decode/" label);  \
  BENCHMARK_TEMPLATE(BM_HandDecode, Msg, Make)->Name("Hand/Decode/" label);    \
  BENCHMARK_TEMPLATE(BM_MemcpyDecode, Msg, Make)->Name("Memcpy/Decode/" label);

LORM_CODEC_BENCH(SmallReqMsg, MakeSmall, "SmallRequest")
LORM_CODEC_BENCH(SamplesRespMsg, MakeSamples, "RecordCollection")
LORM_CODEC_BENCH(IdsRespMsg, MakeIds, "U32Collection")

// Keeps each benchmark's bytes per second by its name, for the ratios: the
// mean of its repetitions when they are aggregated (the only figure reported
// with --benchmark_report_aggregates_only), else its run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Other aggregates, such as the median or the deviation, share the run name and would
      // overwrite the mean.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "mean") continue;
      auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end()) speed_[run.run_name.str()] = it->second.value;
    }
    // The base class prints the usual table, which would be missing without this call.
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios() const {
    std::printf("\n%-32s %14s %14s\n", "codec speed as a fraction of", "hand loop", "memcpy");
    for (const char* dir : {"Encode", "Decode"}) {
      for (const char* label : {"SmallRequest", "RecordCollection", "U32Collection"}) {
        std::string tail = std::string(dir) + "/" + label;
        double codec = Speed("Codec/" + tail);
        std::printf("%-32s %14s %14s\n", tail.c_str(), Ratio(codec, Speed("Hand/" + tail)).c_str(),
                    Ratio(codec, Speed("Memcpy/" + tail)).c_str());
      }
    }
    std::printf("aim: codec >= 0.80 of the hand loop on every row\n");
  }

 private:
  // "-" when a benchmark of the pair did not run (filtered out).
  static std::string Ratio(double codec, double other) {
    if (codec <= 0 || other <= 0) return "-";
    char text[32];
    // Both speeds cover the same number of bytes, so the quotient compares times: 8 GB/s against
    // 10 GB/s prints 0.80, the codec taking 1.25 times as long.
    std::snprintf(text, sizeof(text), "%.2f", codec / other);
    return text;
  }
  // Gives 0 for a name that was never recorded, which Ratio turns into "-".
  double Speed(const std::string& name) const {
    auto it = speed_.find(name);
    return it == speed_.end() ? 0 : it->second;
  }
  std::map<std::string, double> speed_;
};

}  // namespace

int main(int argc, char** argv) {
  // Takes the library's own flags, such as the filter, out of argv, so it must come before the
  // run.
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Only after the run has ReportRuns filled in the speeds.
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
