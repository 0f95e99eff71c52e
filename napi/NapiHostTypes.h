// The host engine's own object types, which standard Node-API does not have.
// Shared with code built against an engine's headers (the Node stand-in host).
#pragma once

extern "C" {

typedef struct napi_context_group__* napi_context_group;
typedef struct napi_context_group_scope__* napi_context_group_scope;
typedef struct napi_context_scope__* napi_context_scope;
typedef struct napi_context_group_handle_scope__* napi_context_group_handle_scope;
typedef struct napi_context_handle_scope__* napi_context_handle_scope;
typedef struct napi_template__* napi_template;
typedef struct napi_script__* napi_script;
typedef struct napi_script_reference__* napi_script_reference;
typedef struct napi_string_reference__* napi_string_reference;
typedef struct napi_code_cache_data__* napi_code_cache_data;

}  // extern "C"

// Opaque engine types of the functions exported under parameter-typed symbols.
struct napi_work_item_;
struct napi_debugger_session_;
