// Classes and templates of the host's engine.
//
// A class is Node's own, made by napi_define_class, with its instance
// properties put on the prototype by the host: Node would make them
// receiver-checked, and the methods of a class must also accept the instances
// of classes derived from it. A parent template links the prototype chains of
// both the class and its prototype. Instances made from a template do not run
// the class's constructor: they are new objects with the class's prototype,
// or, for a callable class, functions that run the call-as-function callback
// and have that prototype.

#include <cstring>
#include <vector>

#include "host/HostEngine.h"
#include "host/HostExtensions.h"
#include "host/NapiHelpers.h"

struct napi_template__ {
  enum class Kind { Value, Class, Instance };
  Kind kind;
  napi_ref value = nullptr;      // the persisted value, or the class
  napi_ref prototype = nullptr;  // for class and instance templates
  bool callable = false;
  napi_callback callAsFunction = nullptr;
  void* data = nullptr;
};

namespace ostra::host::ext {

namespace {

using Kind = napi_template__::Kind;

napi_value refValue(napi_env env, napi_ref ref) {
  napi_value value = nullptr;
  napi_get_reference_value(env, ref, &value);
  return value;
}

void releaseTemplate(napi_env env, napi_template templ) {
  if (HostEngine* engine = HostEngine::current()) {
    engine->disown(templ);
  }
  for (napi_ref ref : {templ->value, templ->prototype}) {
    if (ref != nullptr) {
      napi_delete_reference(env, ref);
    }
  }
  delete templ;
}

// A template of the given class and prototype; null when Node cannot keep them.
napi_status makeTemplate(napi_env env, Kind kind, napi_value cls, napi_value prototype,
                         const napi_template__& like, napi_template* result) {
  auto* templ = new napi_template__{kind};
  templ->callable = like.callable;
  templ->callAsFunction = like.callAsFunction;
  templ->data = like.data;
  napi_status status = napi_create_reference(env, cls, 1, &templ->value);
  if (status == napi_ok && prototype != nullptr) {
    status = napi_create_reference(env, prototype, 1, &templ->prototype);
  }
  if (status != napi_ok) {
    releaseTemplate(env, templ);
    return status;
  }
  HostEngine::current()->adopt(templ, [](HostEngine* engine, void* object) {
    releaseTemplate(engine->env(), static_cast<napi_template>(object));
  });
  *result = templ;
  return napi_ok;
}

bool isTemplate(HostEngine* engine, napi_template templ, Kind kind) {
  return engine->owns(templ) && templ->kind == kind;
}

napi_status setPrototype(HostEngine* engine, napi_value object, napi_value prototype) {
  napi_value argv[2] = {object, prototype};
  return engine->call(engine->setPrototypeOf(), nullptr, 2, argv, nullptr);
}

}  // namespace

napi_status napi_define_class(napi_env env, const char* utf8name, size_t length,
                              napi_callback constructor, void* data, size_t property_count,
                              const napi_property_descriptor* properties, bool callable,
                              napi_callback call_as_function, napi_template parent_template,
                              napi_template* class_template, napi_value* result) {
  HostEngine* engine = HostEngine::of(env);
  OSTRA_CHECK_ARG(engine != nullptr && utf8name != nullptr && constructor != nullptr &&
                  result != nullptr && (property_count == 0 || properties != nullptr) &&
                  (!callable || call_as_function != nullptr) &&
                  (parent_template == nullptr || isTemplate(engine, parent_template, Kind::Class)));
  // A length that counts the terminating NUL still names the class by its text.
  size_t nameLength =
      length == NAPI_AUTO_LENGTH ? std::strlen(utf8name) : strnlen(utf8name, length);

  std::vector<napi_property_descriptor> statics;
  std::vector<napi_property_descriptor> members;
  for (size_t i = 0; i < property_count; ++i) {
    (properties[i].attributes & napi_static ? statics : members).push_back(properties[i]);
  }
  napi_value cls = nullptr;
  napi_status status = ::napi_define_class(env, utf8name, nameLength, constructor, data,
                                           statics.size(), statics.data(), &cls);
  napi_value prototype = nullptr;
  if (status == napi_ok) {
    status = napi_get_named_property(env, cls, "prototype", &prototype);
  }
  if (status == napi_ok && !members.empty()) {
    status = napi_define_properties(env, prototype, members.size(), members.data());
  }
  if (status == napi_ok && parent_template != nullptr) {
    status = setPrototype(engine, prototype, refValue(env, parent_template->prototype));
    if (status == napi_ok) {
      status = setPrototype(engine, cls, refValue(env, parent_template->value));
    }
  }
  if (status == napi_ok && class_template != nullptr) {
    napi_template__ like{Kind::Class};
    like.callable = callable;
    like.callAsFunction = callable ? call_as_function : nullptr;
    like.data = data;
    status = makeTemplate(env, Kind::Class, cls, prototype, like, class_template);
  }
  if (status != napi_ok) {
    return engine->finish(status);
  }
  *result = cls;
  return engine->finish(napi_ok);
}

napi_status napi_get_instance_template(napi_env env, napi_template class_template,
                                       napi_template* result) {
  HostEngine* engine = HostEngine::of(env);
  OSTRA_CHECK_ARG(engine != nullptr && result != nullptr &&
                  isTemplate(engine, class_template, Kind::Class));
  return engine->finish(makeTemplate(env, Kind::Instance, refValue(env, class_template->value),
                                     refValue(env, class_template->prototype), *class_template,
                                     result));
}

napi_status napi_new_instance_from_template(napi_env env, napi_template instance_template,
                                            napi_value* result) {
  HostEngine* engine = HostEngine::of(env);
  OSTRA_CHECK_ARG(engine != nullptr && result != nullptr && engine->owns(instance_template) &&
                  instance_template->kind != Kind::Value);
  napi_value prototype = refValue(env, instance_template->prototype);
  napi_value instance = nullptr;
  napi_status status = napi_ok;
  if (instance_template->callable) {
    status = napi_create_function(env, "", 0, instance_template->callAsFunction,
                                  instance_template->data, &instance);
    if (status == napi_ok) {
      status = setPrototype(engine, instance, prototype);
    }
  } else {
    status = engine->call(engine->objectCreate(), nullptr, 1, &prototype, &instance);
  }
  if (status != napi_ok) {
    return engine->finish(status);
  }
  *result = instance;
  return engine->finish(napi_ok);
}

napi_status napi_create_persisted_template(napi_env env, napi_value value, napi_template* result) {
  HostEngine* engine = HostEngine::of(env);
  OSTRA_CHECK_ARG(engine != nullptr && result != nullptr);
  return engine->finish(
      makeTemplate(env, Kind::Value, value, nullptr, napi_template__{Kind::Value}, result));
}

napi_status napi_get_template(napi_env env, napi_template templ, napi_value* result) {
  HostEngine* engine = HostEngine::of(env);
  OSTRA_CHECK_ARG(engine != nullptr && engine->owns(templ) && result != nullptr);
  // An instance template stands for what its instances get: the prototype.
  *result = refValue(env, templ->kind == Kind::Instance ? templ->prototype : templ->value);
  return engine->finish(napi_ok);
}

napi_status napi_destroy_persisted_template(napi_env env, napi_template templ) {
  HostEngine* engine = HostEngine::of(env);
  OSTRA_CHECK_ARG(engine != nullptr && engine->owns(templ));
  releaseTemplate(env, templ);
  return engine->finish(napi_ok);
}

}  // namespace ostra::host::ext
