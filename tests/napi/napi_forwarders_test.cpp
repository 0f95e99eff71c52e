// The forwarders and PreInit against a table of recording fake host functions.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "entry/OSTRAInit.h"
#include "napi/NapiFunctions.h"

namespace {

using ostra::napi::kSlotCount;

// What the last fake host function saw.
struct Call {
  std::size_t slot = kSlotCount;
  std::vector<uint64_t> args;
};
Call gLastCall;

template <typename T>
uint64_t encode(T value) {
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<uintptr_t>(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    return std::bit_cast<uint64_t>(static_cast<double>(value));
  } else {
    return static_cast<uint64_t>(value);
  }
}

// A distinct value for argument `index` of a call; `flip` inverts every bool so
// both truth values cross the forwarder.
template <typename T>
T makeArg(std::size_t index, bool flip) {
  if constexpr (std::is_same_v<T, bool>) {
    return ((index % 2) == 0) != flip;
  } else if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<T>(uintptr_t{0x7f0000001000} + index * 0x100);
  } else if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(0.25 + static_cast<double>(index) * 1.5);
  } else if constexpr (std::is_enum_v<T>) {
    return static_cast<T>(index % 3 + 1);
  } else {
    return static_cast<T>(0x10000 + index * 17);
  }
}

napi_status statusFor(std::size_t slot) {
  return static_cast<napi_status>(slot % 22);
}

template <std::size_t Slot, typename F>
struct Fake;
template <std::size_t Slot, typename... A>
struct Fake<Slot, napi_status(A...)> {
  static napi_status function(A... args) {
    gLastCall = {Slot, {encode(args)...}};
    return statusFor(Slot);
  }
};

template <typename... A, std::size_t... I>
void expectForwarded(std::size_t slot, napi_status (*forwarder)(A...), [[maybe_unused]] bool flip,
                     std::index_sequence<I...>) {
  gLastCall = {};
  std::vector<uint64_t> expected{encode(makeArg<A>(I, flip))...};
  napi_status status = forwarder(makeArg<A>(I, flip)...);
  EXPECT_EQ(status, statusFor(slot)) << ostra::napi::kFunctionNames[slot];
  EXPECT_EQ(gLastCall.slot, slot) << ostra::napi::kFunctionNames[slot];
  EXPECT_EQ(gLastCall.args, expected) << ostra::napi::kFunctionNames[slot];
}

template <typename... A>
void expectForwarded(std::size_t slot, napi_status (*forwarder)(A...), bool flip) {
  expectForwarded(slot, forwarder, flip, std::index_sequence_for<A...>{});
}

// Out-values must stay untouched on the missing path: every pointer argument
// points into a guard buffer that is checked afterwards.
struct Guard {
  std::array<unsigned char, 64> bytes;
  Guard() { bytes.fill(0xAB); }
  bool intact() const {
    for (unsigned char b : bytes) {
      if (b != 0xAB) {
        return false;
      }
    }
    return true;
  }
};

template <typename T>
T guardedArg(std::size_t index, std::vector<Guard>& guards) {
  if constexpr (std::is_pointer_v<T> && !std::is_function_v<std::remove_pointer_t<T>>) {
    return reinterpret_cast<T>(guards[index].bytes.data());
  } else {
    return makeArg<T>(index, false);
  }
}

template <typename... A, std::size_t... I>
void expectMissing(std::size_t slot, napi_status (*forwarder)(A...), std::index_sequence<I...>) {
  const std::string name = ostra::napi::kFunctionNames[slot];
  std::vector<Guard> guards(sizeof...(A));
  testing::internal::CaptureStderr();
  napi_status status = forwarder(guardedArg<A>(I, guards)...);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, napi_generic_failure) << name;
  EXPECT_EQ(err, name + " not defined\n");
  for (const Guard& g : guards) {
    EXPECT_TRUE(g.intact()) << name;
  }
}

template <typename... A>
void expectMissing(std::size_t slot, napi_status (*forwarder)(A...)) {
  expectMissing(slot, forwarder, std::index_sequence_for<A...>{});
}

// The full table of fakes, one per name, in slot order.
std::vector<napi_table_entry> fakeEntries() {
  std::vector<napi_table_entry> entries;
#define OSTRA_FAKE_C(kind, name, params) \
  entries.push_back(                     \
      {#name,                            \
       reinterpret_cast<void*>(          \
           &Fake<ostra::napi::Slot::name, std::remove_pointer_t<decltype(&name)>>::function)});
#define OSTRA_FAKE_CXX(kind, name, symbol, params) OSTRA_FAKE_C(kind, name, params)
  OSTRA_NAPI_FUNCTIONS(OSTRA_FAKE_C, OSTRA_FAKE_CXX)
#undef OSTRA_FAKE_C
#undef OSTRA_FAKE_CXX
  return entries;
}

bool dummyPost(HostTaskFunction, void*) {
  return true;
}
bool dummyPostAfter(HostTaskFunction, void*, int64_t) {
  return true;
}

class PreInitTest : public testing::Test {
 protected:
  bool preInit(std::vector<napi_table_entry>& entries) {
    napi_table table{entries.size(), entries.data()};
    return PreInit(&table, &callbacks_);
  }

  void* callbackItems_[2] = {reinterpret_cast<void*>(&dummyPost),
                             reinterpret_cast<void*>(&dummyPostAfter)};
  callback_table callbacks_{2, callbackItems_};
};

TEST_F(PreInitTest, EveryForwarderPassesEveryArgumentAndTheResult) {
  auto entries = fakeEntries();
  ASSERT_EQ(entries.size(), kSlotCount);
  ASSERT_TRUE(preInit(entries));
  for (bool flip : {false, true}) {
#define OSTRA_CHECK_C(kind, name, params) expectForwarded(ostra::napi::Slot::name, &name, flip);
#define OSTRA_CHECK_CXX(kind, name, symbol, params) OSTRA_CHECK_C(kind, name, params)
    OSTRA_NAPI_FUNCTIONS(OSTRA_CHECK_C, OSTRA_CHECK_CXX)
#undef OSTRA_CHECK_C
#undef OSTRA_CHECK_CXX
  }
}

TEST_F(PreInitTest, EmptyTableMakesEveryForwarderMissing) {
  auto entries = fakeEntries();
  ASSERT_TRUE(preInit(entries));
  std::vector<napi_table_entry> none;
  ASSERT_TRUE(preInit(none));
#define OSTRA_MISSING_C(kind, name, params) expectMissing(ostra::napi::Slot::name, &name);
#define OSTRA_MISSING_CXX(kind, name, symbol, params) OSTRA_MISSING_C(kind, name, params)
  OSTRA_NAPI_FUNCTIONS(OSTRA_MISSING_C, OSTRA_MISSING_CXX)
#undef OSTRA_MISSING_C
#undef OSTRA_MISSING_CXX
}

TEST_F(PreInitTest, LaterDuplicateWinsAndUnknownNamesAreIgnored) {
  auto entries = fakeEntries();
  // The second napi_create_object entry points at another fake.
  entries.push_back({"napi_create_object",
                     reinterpret_cast<void*>(
                         &Fake<ostra::napi::Slot::napi_get_null,
                               std::remove_pointer_t<decltype(&napi_create_object)>>::function)});
  entries.push_back({"napi_no_such_function", reinterpret_cast<void*>(&dummyPost)});
  entries.push_back({"napi_destroy_code_cache_data", reinterpret_cast<void*>(&dummyPost)});
  ASSERT_TRUE(preInit(entries));

  napi_value value = nullptr;
  EXPECT_EQ(napi_create_object(reinterpret_cast<napi_env>(0x10), &value),
            statusFor(ostra::napi::Slot::napi_get_null));
  EXPECT_EQ(gLastCall.slot, ostra::napi::Slot::napi_get_null);
  // The misspelt name is the one the host is asked for.
  expectForwarded(ostra::napi::Slot::napi_destory_code_cache_data, &napi_destory_code_cache_data,
                  false);
}

TEST_F(PreInitTest, SecondPreInitEmptiesSlotsItsTableLacks) {
  auto entries = fakeEntries();
  ASSERT_TRUE(preInit(entries));
  std::vector<napi_table_entry> fewer;
  for (const auto& e : entries) {
    if (std::strcmp(e.name, "napi_create_object") != 0) {
      fewer.push_back(e);
    }
  }
  ASSERT_TRUE(preInit(fewer));
  expectMissing(ostra::napi::Slot::napi_create_object, &napi_create_object);
  expectForwarded(ostra::napi::Slot::napi_get_null, &napi_get_null, false);
}

TEST_F(PreInitTest, NamePresentWithNullFunctionIsMissing) {
  auto entries = fakeEntries();
  entries.push_back({"napi_get_global", nullptr});
  ASSERT_TRUE(preInit(entries));
  expectMissing(ostra::napi::Slot::napi_get_global, &napi_get_global);
}

// Forwarders are called on any thread: each missing-function line comes out whole.
TEST_F(PreInitTest, MissingLinesFromManyThreadsNeverInterleave) {
  std::vector<napi_table_entry> none;
  ASSERT_TRUE(preInit(none));
  constexpr int kThreads = 8;
  constexpr int kCalls = 2000;
  testing::internal::CaptureStderr();
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&ready, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) {
      }
      for (int i = 0; i < kCalls; ++i) {
        // Two names of different lengths, so a torn line cannot pass for a whole one.
        if ((t + i) % 2 == 0) {
          napi_value value = nullptr;
          napi_get_undefined(nullptr, &value);
        } else {
          bool pending = false;
          napi_is_exception_pending(nullptr, &pending);
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  std::istringstream err(testing::internal::GetCapturedStderr());
  std::map<std::string, int> lines;
  for (std::string line; std::getline(err, line);) {
    ++lines[line];
  }
  const int half = kThreads * kCalls / 2;
  EXPECT_EQ(lines, (std::map<std::string, int>{{"napi_get_undefined not defined", half},
                                               {"napi_is_exception_pending not defined", half}}));
}

TEST_F(PreInitTest, RefusalsChangeNothing) {
  auto entries = fakeEntries();
  ASSERT_TRUE(preInit(entries));
  std::vector<napi_table_entry> none;
  napi_table empty{0, none.data()};
  callback_table noCallbacks{0, callbackItems_};
  callback_table oneCallback{1, callbackItems_};

  struct Refusal {
    const char* what;
    napi_table* table;
    callback_table* callbacks;
  };
  for (const Refusal& r :
       {Refusal{"null table", nullptr, &callbacks_}, Refusal{"null callbacks", &empty, nullptr},
        Refusal{"no callbacks", &empty, &noCallbacks},
        Refusal{"one callback", &empty, &oneCallback}}) {
    EXPECT_FALSE(PreInit(r.table, r.callbacks)) << r.what;
    // The slots of the accepted table are still in place.
    expectForwarded(ostra::napi::Slot::napi_create_object, &napi_create_object, false);
  }
}

TEST_F(PreInitTest, ExtraCallbacksAreAccepted) {
  void* items[3] = {callbackItems_[0], callbackItems_[1], nullptr};
  callback_table three{3, items};
  std::vector<napi_table_entry> none;
  napi_table empty{0, none.data()};
  EXPECT_TRUE(PreInit(&empty, &three));
}

}  // namespace
