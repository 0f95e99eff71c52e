#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/ObjectRuntime.h"
#include "support/text/IdRef.h"
#include "support/text/NSStringBridge.h"
#include "support/text/StringTypeRegister.h"

namespace vesk::utils {
namespace {

using ostra::platform::AutoreleasePool;
using ostra::platform::objc_object;

class NSStringBridgeTest : public ::testing::Test {
 protected:
  AutoreleasePool pool_;
};

TEST_F(NSStringBridgeTest, RoundTripsUtf8Text) {
  const std::string texts[] = {"", "general", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"};
  for (const std::string& text : texts) {
    NSString* string = VeskStringToNSString(text);
    ASSERT_NE(string, nullptr);
    EXPECT_EQ(NSStringToVeskString(string), text);
  }
}

TEST_F(NSStringBridgeTest, TextStopsAtFirstZeroByte) {
  NSString* string = VeskStringToNSString(std::string("ab\0cd", 5));
  ASSERT_NE(string, nullptr);
  EXPECT_EQ(NSStringToVeskString(string), "ab");

  const char16_t units[] = {u'x', 0, u'y'};
  EXPECT_EQ(NSStringToVeskString(NSString::stringWithCharacters(units, 3)), "x");
}

TEST_F(NSStringBridgeTest, InvalidInputGivesNilAndNilGivesEmpty) {
  EXPECT_EQ(VeskStringToNSString("\xC3\x28"), nullptr);
  EXPECT_EQ(VeskStringToNSString("ok\xFF"), nullptr);
  EXPECT_EQ(NSStringToVeskString(nullptr), "");
  const char16_t lone[] = {u'a', 0xD800};
  EXPECT_EQ(NSStringToVeskString(NSString::stringWithCharacters(lone, 2)), "");
}

// Counts its own instances.
class Counted : public objc_object {
 public:
  explicit Counted(int& alive) : alive_(alive) { ++alive_; }

 private:
  ~Counted() override { --alive_; }
  int& alive_;
};

TEST(IdRefTest, ConstructionCopyAndMoveKeepCountsRight) {
  int alive = 0;
  auto* object = new Counted(alive);
  {
    IdRef empty;
    EXPECT_EQ(empty.get(), nullptr);
    EXPECT_TRUE(empty == nullptr);

    IdRef first(object);
    EXPECT_EQ(object->retainCount(), 2u);
    IdRef copy(first);
    EXPECT_EQ(object->retainCount(), 3u);
    IdRef moved(std::move(copy));
    EXPECT_EQ(object->retainCount(), 3u);
    EXPECT_EQ(copy.get(), nullptr);
    EXPECT_TRUE(moved == first);
    EXPECT_TRUE(moved == object);
    EXPECT_FALSE(moved == empty);
  }
  EXPECT_EQ(object->retainCount(), 1u);
  ostra::platform::objc_release(object);
  EXPECT_EQ(alive, 0);
}

TEST(IdRefTest, AssignmentRetainsNewBeforeReleasingOld) {
  int alive = 0;
  IdRef ref;
  ref = new Counted(alive);
  // The object's own reference was handed over by the maker; drop it.
  ostra::platform::objc_release(ref.get());
  EXPECT_EQ(ref.get()->retainCount(), 1u);

  ref = ref.get();  // the only owner reassigns its own object
  ASSERT_EQ(alive, 1);
  EXPECT_EQ(ref.get()->retainCount(), 1u);

  IdRef& self = ref;
  ref = self;
  EXPECT_EQ(alive, 1);
  ref = std::move(self);
  EXPECT_EQ(alive, 1);
  EXPECT_NE(ref.get(), nullptr);

  IdRef other;
  other = ref;
  EXPECT_EQ(ref.get()->retainCount(), 2u);
  IdRef target;
  target = std::move(other);
  EXPECT_EQ(other.get(), nullptr);
  EXPECT_EQ(ref.get()->retainCount(), 2u);

  ref = nullptr;
  target = IdRef();
  EXPECT_EQ(alive, 0);
}

class Marshaller : public StringMarshallingInterface {
 public:
  explicit Marshaller(int& destroyed) : destroyed_(destroyed) {}
  ~Marshaller() override { ++destroyed_; }
  std::string toString(const void*) const override { return "value"; }
  bool fromString(const std::string&, void*) const override { return false; }

 private:
  int& destroyed_;
};

struct MarshalledA {};
struct MarshalledB {};

TEST(StringTypeRegisterTest, RegistersReplacesAndLooksUpByType) {
  int destroyed = 0;  // before the registry, whose marshallers count here as it goes
  StringTypeRegister registry;
  EXPECT_EQ(registry.getTypeInterface(getTypeId<MarshalledA>()), nullptr);

  auto first = std::make_unique<Marshaller>(destroyed);
  StringMarshallingInterface* firstRaw = first.get();
  registry.registerType(getTypeId<MarshalledA>(), std::move(first));
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(registry.getTypeInterface(getTypeId<MarshalledA>()), firstRaw);
  EXPECT_EQ(registry.getTypeInterface(getTypeId<MarshalledB>()), nullptr);

  auto second = std::make_unique<Marshaller>(destroyed);
  StringMarshallingInterface* secondRaw = second.get();
  registry.registerType(getTypeId<MarshalledA>(), std::move(second));
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(registry.getTypeInterface(getTypeId<MarshalledA>()), secondRaw);
  EXPECT_EQ(secondRaw->toString(nullptr), "value");

  EXPECT_EQ(&StringTypeRegister::instance(), &StringTypeRegister::instance());
}

}  // namespace
}  // namespace vesk::utils
