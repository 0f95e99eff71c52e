// The debug check at the entry of a Context's JS-thread-only operations: it
// stops a debug build off the JS thread and is compiled out of release builds.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "binding/context/Context.h"
#include "binding/context/ContextDelegate.h"
#include "tests/common/fake_engine.h"

namespace {

using vesk::krel::Context;

// Says every thread is some other thread than the JS thread.
class ElsewhereDelegate : public vesk::krel::ContextDelegate {
 public:
  void async(std::function<void()>&&) override {}
  void sync(std::function<void()>&&) override {}
  void after(int64_t, std::function<void()>&&) override {}
  void forceAsync(std::function<void()>&&) override {}
  bool isOnJsThread() const override { return false; }
};

class JsThreadCheckTest : public testing::Test {
 protected:
  void SetUp() override {
    fake::install();
    context = Context::create(false, "c");
  }
  // The delegate goes first: without one, every thread counts as the JS thread.
  void TearDown() override {
    delegate.reset();
    context->destroy();
  }

  std::shared_ptr<Context> context;
  std::shared_ptr<ElsewhereDelegate> delegate = std::make_shared<ElsewhereDelegate>();
};

TEST_F(JsThreadCheckTest, OnTheJsThreadTheOperationRuns) {
  EXPECT_NE(context->makeStringValue(std::string("text")), nullptr);
}

#ifndef NDEBUG

TEST_F(JsThreadCheckTest, OffTheJsThreadADebugBuildStopsAtTheOperation) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  context->setDelegate(delegate);
  EXPECT_DEATH(context->makeStringValue(std::string("text")),
               "makeStringValue.* called off the JS thread");
}

#else

TEST_F(JsThreadCheckTest, OffTheJsThreadAReleaseBuildChecksNothing) {
  context->setDelegate(delegate);
  EXPECT_NE(context->makeStringValue(std::string("text")), nullptr);
}

#endif

}  // namespace
