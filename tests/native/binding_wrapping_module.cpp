// A native test module for object wrapping: two bound classes whose native
// objects count their lives, and a third whose prototype cannot be built.

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "binding/context/Context.h"
#include "binding/objects/PrototypeRef.h"
#include "tests/common/binding_test_support.h"

namespace ostra::test {
namespace {

using vesk::krel::Context;

struct Counts {
  int alive = 0;
  int destroyed = 0;
  int builds = 0;
};
Counts gWidgets;
Counts gGadgets;

void markPrototype(const std::shared_ptr<Context>& context, napi_value prototype,
                   const char* kind) {
  napi_set_named_property(context->env, prototype, "kind", jsString(kind));
}

class Widget {
 public:
  explicit Widget(int id) : id_(id) { ++gWidgets.alive; }
  ~Widget() {
    --gWidgets.alive;
    ++gWidgets.destroyed;
  }
  int id() const { return id_; }

  static void buildPrototype(const std::shared_ptr<Context>& context, napi_value /*cls*/,
                             napi_value prototype) {
    ++gWidgets.builds;
    markPrototype(context, prototype, "widget");
  }

 private:
  int id_;
};

class Gadget {
 public:
  Gadget() { ++gGadgets.alive; }
  ~Gadget() {
    --gGadgets.alive;
    ++gGadgets.destroyed;
  }

  static void buildPrototype(const std::shared_ptr<Context>& context, napi_value,
                             napi_value prototype) {
    ++gGadgets.builds;
    markPrototype(context, prototype, "gadget");
  }
};

struct Unbuildable {
  static void buildPrototype(const std::shared_ptr<Context>&, napi_value, napi_value) {
    throw std::runtime_error("no prototype");
  }
};

// Native owners of widgets, by id.
std::map<int, std::shared_ptr<Widget>>& owned() {
  static auto* widgets = new std::map<int, std::shared_ptr<Widget>>();
  return *widgets;
}

int idArg(napi_env env, napi_callback_info info) {
  return static_cast<int>(numberArg(CallArguments(env, info, 1)[0]));
}

// newWidget(id): a widget owned natively until releaseWidget(id).
napi_value newWidget(napi_env env, napi_callback_info info) {
  int id = idArg(env, info);
  owned()[id] = std::make_shared<Widget>(id);
  return jsUndefined();
}

napi_value releaseWidget(napi_env env, napi_callback_info info) {
  owned().erase(idArg(env, info));
  return jsUndefined();
}

// wrapWidget(id): makeSharedPtr of the natively owned widget.
napi_value wrapWidget(napi_env env, napi_callback_info info) {
  auto found = owned().find(idArg(env, info));
  return ModuleContext::get()->makeSharedPtr(found == owned().end() ? nullptr : found->second);
}

// wrapNewWidget(id): a widget only its wrapper keeps.
napi_value wrapNewWidget(napi_env env, napi_callback_info info) {
  return ModuleContext::get()->makeSharedPtr(std::make_shared<Widget>(idArg(env, info)));
}

napi_value wrapNewGadget(napi_env, napi_callback_info) {
  return ModuleContext::get()->makeSharedPtr(std::make_shared<Gadget>());
}

// unwrap(value): { widget: id or -1, gadget: true or false }.
napi_value unwrap(napi_env env, napi_callback_info info) {
  napi_value value = CallArguments(env, info, 1)[0];
  const auto& context = ModuleContext::get();
  std::shared_ptr<Widget> widget = context->lookupSharedPtr<Widget>(value);
  std::shared_ptr<Gadget> gadget = context->lookupSharedPtr<Gadget>(value);
  return jsObject({{"widget", jsNumber(widget == nullptr ? -1 : widget->id())},
                   {"gadget", context->toJS(gadget != nullptr)}});
}

napi_value instanceType(napi_env env, napi_callback_info info) {
  const auto& context = ModuleContext::get();
  vesk::utils::TypeId type = context->getInstanceType(CallArguments(env, info, 1)[0]);
  const char* name = type == vesk::utils::getTypeId<Widget>()   ? "Widget"
                     : type == vesk::utils::getTypeId<Gadget>() ? "Gadget"
                                                                : "none";
  bool consistent = true;
  for (const auto& [registered, prototype] : context->prototypes) {
    consistent = consistent && context->getPrototypeType(prototype.get()) == registered;
  }
  return jsObject({{"type", jsString(name)}, {"consistent", context->toJS(consistent)}});
}

napi_value counts(const Counts& c) {
  return jsObject({{"alive", jsNumber(c.alive)},
                   {"destroyed", jsNumber(c.destroyed)},
                   {"builds", jsNumber(c.builds)}});
}

// stats(): the lives of both classes and the Context's registries.
napi_value stats(napi_env, napi_callback_info) {
  const auto& context = ModuleContext::get();
  size_t records = 0;
  for (const auto& [type, prototype] : context->prototypes) {
    records += prototype->records.size();
  }
  return jsObject({{"widgets", counts(gWidgets)},
                   {"gadgets", counts(gGadgets)},
                   {"wrapped", jsNumber(static_cast<double>(context->wrappedObjects.size()))},
                   {"records", jsNumber(static_cast<double>(records))},
                   {"prototypes", jsNumber(static_cast<double>(context->prototypes.size()))}});
}

// unbuildable(): wraps an object whose class cannot be built; { error, prototypes }.
napi_value unbuildable(napi_env, napi_callback_info) {
  const auto& context = ModuleContext::get();
  std::string error;
  try {
    context->makeSharedPtr(std::make_shared<Unbuildable>());
  } catch (const std::exception& e) {
    error = e.what();
  }
  return jsObject({{"error", jsString(error)},
                   {"prototypes", jsNumber(static_cast<double>(context->prototypes.size()))}});
}

}  // namespace
}  // namespace ostra::test

OSTRA_TEST_MODULE({{"newWidget", newWidget},
                   {"releaseWidget", releaseWidget},
                   {"wrapWidget", wrapWidget},
                   {"wrapNewWidget", wrapNewWidget},
                   {"wrapNewGadget", wrapNewGadget},
                   {"unwrap", unwrap},
                   {"instanceType", instanceType},
                   {"stats", stats},
                   {"unbuildable", unbuildable}})
