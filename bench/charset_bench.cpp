/*
 * Measures how fast Charset converts between encoded bytes and text held as UTF-8 or UTF-16, and
 * what looking a charset up by name costs. Each conversion benchmark finds its charset and builds
 * its input before the timed loop, so the loop holds only the encode or decode call. The Form
 * template argument picks the text side, and a macro registers the four conversions for each
 * charset at three sizes.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Charset.h"
#include "platform/PlatformString.h"

namespace {

using ostra::platform::Charset;

// Text of about `size` bytes of UTF-8 that each charset can represent: ASCII for Latin-1, kana
// and kanji for Shift_JIS, both for the Unicode forms and GB18030.
std::string sampleText(const char* name, size_t size) {
  const std::string ascii = "The quick brown fox jumps over the lazy dog. ";
  const std::string japanese = "\u3042\u65e5\u672c\u8a9e\u306e\u6587\u7ae0 ";
  // The match is exact and lower case: a name spelled another way gets the mixed text, whose
  // Japanese part Latin-1 cannot represent.
  const std::string unit = std::string(name) == "shift_jis"    ? japanese
                           : std::string(name) == "iso-8859-1" ? ascii
                                                               : ascii + japanese;
  std::string text;
  // Whole units are appended, so no character is cut and the text may run past size: asked for 16
  // bytes, shift_jis gets 22 and utf-8 gets 67.
  while (text.size() < size) {
    text += unit;
  }
  return text;
}

// The text form a conversion takes or gives: UTF-8 or UTF-16.
enum class Form { kUtf8, kUtf16 };

template <Form form>
auto sampleIn(const char* name, size_t size) {
  // The two forms have different types, so the branch must be settled at compile time for auto to
  // deduce a single one.
  if constexpr (form == Form::kUtf8) {
    return sampleText(name, size);
  } else {
    return *ostra::platform::decodeUtf8(sampleText(name, size));
  }
}

template <Form form>
auto decodeIn(const Charset& charset, const std::vector<std::uint8_t>& bytes) {
  if constexpr (form == Form::kUtf8) {
    return charset.decode(bytes);
  } else {
    return charset.decodeUtf16(bytes);
  }
}

void BM_Find(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(Charset::find("Shift_JIS"));
  }
}
BENCHMARK(BM_Find);

template <Form form>
void encodeBenchmark(benchmark::State& state, const char* name) {
  const Charset charset = *Charset::find(name);
  const auto text = sampleIn<form>(name, static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(charset.encode(text));
  }
  // Items are bytes for UTF-8 but code units for UTF-16: the Japanese unit counts as 22 or 8, so
  // item rates do not compare across forms.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

template <Form form>
void decodeBenchmark(benchmark::State& state, const char* name) {
  const Charset charset = *Charset::find(name);
  // Both forms decode these same encoded bytes, so their byte rates compare directly.
  const std::vector<std::uint8_t> bytes =
      *charset.encode(sampleText(name, static_cast<size_t>(state.range(0))));
  for (auto _ : state) {
    benchmark::DoNotOptimize(decodeIn<form>(charset, bytes));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_Encode(benchmark::State& state, const char* name) {
  encodeBenchmark<Form::kUtf8>(state, name);
}

void BM_Decode(benchmark::State& state, const char* name) {
  decodeBenchmark<Form::kUtf8>(state, name);
}

void BM_EncodeUtf16(benchmark::State& state, const char* name) {
  encodeBenchmark<Form::kUtf16>(state, name);
}

void BM_DecodeUtf16(benchmark::State& state, const char* name) {
  decodeBenchmark<Form::kUtf16>(state, name);
}

// The label goes into the reported name, as in BM_Encode/utf8/16, while name is what find and
// sampleText receive.
#define CHARSET_BENCHMARKS(label, name)                                           \
  BENCHMARK_CAPTURE(BM_Encode, label, name)->Arg(16)->Arg(1024)->Arg(65536);      \
  BENCHMARK_CAPTURE(BM_Decode, label, name)->Arg(16)->Arg(1024)->Arg(65536);      \
  BENCHMARK_CAPTURE(BM_EncodeUtf16, label, name)->Arg(16)->Arg(1024)->Arg(65536); \
  BENCHMARK_CAPTURE(BM_DecodeUtf16, label, name)->Arg(16)->Arg(1024)->Arg(65536)

CHARSET_BENCHMARKS(utf8, "utf-8");
CHARSET_BENCHMARKS(utf16le, "utf-16le");
CHARSET_BENCHMARKS(latin1, "iso-8859-1");
CHARSET_BENCHMARKS(shift_jis, "shift_jis");
CHARSET_BENCHMARKS(gb18030, "gb18030");

}  // namespace

BENCHMARK_MAIN();
