// The records of script runs, apart from the engine.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "binding/scripts/MessageSource.h"
#include "binding/scripts/ScriptCacheKey.h"
#include "binding/scripts/TryCatchResult.h"

namespace {

using vesk::krel::MessageSource;
using vesk::krel::ScriptCacheKey;
using vesk::krel::TryCatchResult;

// Halves are ordered, so a/b and b/a are different keys, and one empty half is enough to make a
// key invalid.
TEST(ScriptCacheKeyTest, IsValidOnlyWithBothHalvesAndNamesItsScopeAndName) {
  EXPECT_FALSE(ScriptCacheKey().isValid());
  EXPECT_FALSE(ScriptCacheKey("", "b").isValid());
  EXPECT_FALSE(ScriptCacheKey("a", "").isValid());
  EXPECT_TRUE(ScriptCacheKey("a", "b").isValid());
  EXPECT_EQ(ScriptCacheKey("a", "b").toString(), "a/b");
  EXPECT_EQ(ScriptCacheKey("a", "b"), ScriptCacheKey("a", "b"));
  EXPECT_FALSE(ScriptCacheKey("a", "b") == ScriptCacheKey("b", "a"));
  std::hash<ScriptCacheKey> hash;
  EXPECT_EQ(hash(ScriptCacheKey("a", "b")), hash(ScriptCacheKey("a", "b")));
  // Pins the exact formula. The one-bit shift makes the order of the halves count: a plain XOR
  // would give a/b and b/a the same hash, and 0 to a key with equal halves.
  EXPECT_EQ(hash(ScriptCacheKey("a", "b")),
            std::hash<std::string>()("a") ^ (std::hash<std::string>()("b") << 1));
}

TEST(MessageSourceTest, TextIsThePlaceThenTheStackTrace) {
  // The first argument does not show up in the text, and an empty stack trace adds no second line.
  EXPECT_EQ(MessageSource("line", "a.js", "", 3, 7).toString(), "a.js:3:7\n");
  EXPECT_EQ(MessageSource("line", "a.js", "    at f (a.js:3:8)", 3, 7).toString(),
            "a.js:3:7\n    at f (a.js:3:8)\n");
  // Numbers are printed as given, so line -1 and an empty file name still yield a place.
  EXPECT_EQ(MessageSource("", "", "", -1, 0).toString(), ":-1:0\n");
}

TEST(TryCatchResultTest, EachSetterReplacesTheStateButSetResultKeepsTheParserFlag) {
  // Made-up addresses are enough because the record only stores and returns handles; they must
  // differ so that a mix-up shows.
  auto result = reinterpret_cast<napi_value>(0x10);
  auto exception = reinterpret_cast<napi_value>(0x20);
  TryCatchResult record;
  EXPECT_EQ(record.result(), nullptr);
  EXPECT_EQ(record.exception(), nullptr);
  EXPECT_EQ(record.source(), nullptr);
  EXPECT_FALSE(record.hasCaught());
  EXPECT_FALSE(record.isParserError());

  record.setException(exception, std::make_unique<MessageSource>("l", "f", "", 1, 2), true);
  EXPECT_EQ(record.exception(), exception);
  EXPECT_EQ(record.result(), nullptr);
  // Fatal on failure, since the next check dereferences the source.
  ASSERT_NE(record.source(), nullptr);
  EXPECT_EQ(record.source()->sourceFile(), "f");
  EXPECT_TRUE(record.hasCaught());
  EXPECT_TRUE(record.isParserError());

  record.setResult(result);
  EXPECT_EQ(record.result(), result);
  EXPECT_EQ(record.exception(), nullptr);
  EXPECT_EQ(record.source(), nullptr);
  EXPECT_FALSE(record.hasCaught());
  // Still true from the setException call above; setResult clears the exception and source only.
  EXPECT_TRUE(record.isParserError());

  // A null source is accepted, and the flag is overwritten with false rather than kept.
  record.setException(exception, nullptr, false);
  EXPECT_EQ(record.result(), nullptr);
  EXPECT_EQ(record.source(), nullptr);
  EXPECT_FALSE(record.isParserError());
}

}  // namespace
