// The 196 Node-API functions the library forwards to the host, in slot order.
// This list is the single source of the slot record, the forwarders, the
// declarations and the host's lookup.
//
//   C(kind, name, (parameters))             exported under its plain name
//   CXX(kind, name, symbol, (parameters))   exported under a parameter-typed symbol
//
// kind: STD, a standard function with its standard parameters; HOST, a standard
// name that takes the host's longer parameter list; EXT, a host engine extension.
#pragma once

// clang-format off
#define OSTRA_NAPI_FUNCTIONS(C, CXX) \
  C(STD, napi_async_init, (napi_env env, napi_value async_resource, napi_value async_resource_name, napi_async_context* result)) \
  C(STD, napi_async_destroy, (napi_env env, napi_async_context async_context)) \
  C(STD, napi_make_callback, (napi_env env, napi_async_context async_context, napi_value recv, napi_value func, size_t argc, const napi_value* argv, napi_value* result)) \
  C(STD, napi_create_buffer, (napi_env env, size_t length, void** data, napi_value* result)) \
  C(STD, napi_create_external_buffer, (napi_env env, size_t length, void* data, napi_finalize finalize_cb, void* finalize_hint, napi_value* result)) \
  C(STD, napi_create_buffer_copy, (napi_env env, size_t length, const void* data, void** result_data, napi_value* result)) \
  C(STD, napi_is_buffer, (napi_env env, napi_value value, bool* result)) \
  C(STD, napi_get_buffer_info, (napi_env env, napi_value value, void** data, size_t* length)) \
  C(STD, napi_create_async_work, (napi_env env, napi_value async_resource, napi_value async_resource_name, napi_async_execute_callback execute, napi_async_complete_callback complete, void* data, napi_async_work* result)) \
  C(STD, napi_delete_async_work, (napi_env env, napi_async_work work)) \
  C(STD, napi_queue_async_work, (napi_env env, napi_async_work work)) \
  C(STD, napi_cancel_async_work, (napi_env env, napi_async_work work)) \
  C(STD, napi_get_node_version, (napi_env env, const napi_node_version** version)) \
  C(STD, napi_get_uv_event_loop, (napi_env env, struct uv_loop_s** loop)) \
  C(STD, napi_fatal_exception, (napi_env env, napi_value err)) \
  C(STD, napi_add_env_cleanup_hook, (napi_env env, napi_cleanup_hook fun, void* arg)) \
  C(STD, napi_remove_env_cleanup_hook, (napi_env env, napi_cleanup_hook fun, void* arg)) \
  C(STD, napi_open_callback_scope, (napi_env env, napi_value resource_object, napi_async_context context, napi_callback_scope* result)) \
  C(STD, napi_close_callback_scope, (napi_env env, napi_callback_scope scope)) \
  C(EXT, napi_initialize, (const char* icu_data_path, const char* flags)) \
  C(EXT, napi_destroy, (void)) \
  C(EXT, napi_create_context_group, (napi_context_group* result)) \
  C(EXT, napi_destroy_context_group, (napi_context_group group)) \
  C(EXT, napi_create_context_group_from_context, (napi_env env, napi_context_group* result)) \
  C(EXT, napi_create_context_group_scope, (napi_context_group group, napi_context_group_scope* result)) \
  C(EXT, napi_destroy_context_group_scope, (napi_context_group_scope scope)) \
  C(EXT, napi_create_context, (napi_context_group group, napi_env* result)) \
  C(EXT, napi_destroy_context, (napi_env env)) \
  C(EXT, napi_create_context_handle_scope, (napi_env env, napi_context_handle_scope* result)) \
  C(EXT, napi_destroy_context_handle_scope, (napi_env env, napi_context_handle_scope scope)) \
  C(EXT, napi_create_context_scope, (napi_env env, napi_context_scope* result)) \
  C(EXT, napi_destroy_context_scope, (napi_context_scope scope)) \
  C(EXT, napi_create_persisted_template, (napi_env env, napi_value value, napi_template* result)) \
  C(EXT, napi_get_template, (napi_env env, napi_template templ, napi_value* result)) \
  C(EXT, napi_destroy_persisted_template, (napi_env env, napi_template templ)) \
  C(EXT, napi_create_boolean, (napi_env env, bool value, napi_value* result)) \
  C(EXT, napi_create_property, (napi_env env, napi_value object, const char* utf8name, napi_value value)) \
  C(HOST, napi_define_class, (napi_env env, const char* utf8name, size_t length, napi_callback constructor, void* data, size_t property_count, const napi_property_descriptor* properties, bool callable, napi_callback call_as_function, napi_template parent_template, napi_template* class_template, napi_value* result)) \
  C(EXT, napi_new_instance_from_template, (napi_env env, napi_template instance_template, napi_value* result)) \
  C(EXT, napi_get_instance_template, (napi_env env, napi_template class_template, napi_template* result)) \
  C(EXT, napi_set_object_private, (napi_value object, void* data)) \
  C(EXT, napi_get_object_private, (napi_value object, void** result)) \
  C(EXT, napi_create_reference_with_finalize_callback, (napi_env env, napi_value value, uint32_t initial_refcount, void* finalize_data, napi_finalize finalize_cb, void* finalize_hint, napi_ref* result)) \
  C(STD, napi_create_arraybuffer, (napi_env env, size_t byte_length, void** data, napi_value* result)) \
  C(HOST, napi_get_typedarray_info, (napi_env env, napi_value typedarray, napi_typedarray_type* type, size_t* length, void** data, napi_value* arraybuffer, size_t* byte_offset, size_t* byte_length)) \
  C(EXT, napi_request_garbage_collection_for_testing, (napi_env env)) \
  C(HOST, napi_run_script, (napi_env env, napi_value script, napi_value resource_name, napi_value* result)) \
  C(EXT, napi_open_context_group_handle_scope, (napi_context_group group, napi_context_group_handle_scope* result)) \
  C(EXT, napi_close_context_group_handle_scope, (napi_context_group group, napi_context_group_handle_scope scope)) \
  C(EXT, napi_create_env_from_shared_context, (napi_env env, napi_env* result)) \
  C(EXT, napi_release_env, (napi_env env)) \
  C(EXT, napi_env_set_external_data, (napi_env env, void* data)) \
  C(EXT, napi_env_get_external_data, (napi_env env, void** result)) \
  C(EXT, napi_copy_security_token, (napi_env env, napi_env child)) \
  C(EXT, napi_is_code_generation_from_strings_allowed, (napi_env env, bool* result)) \
  C(EXT, napi_allow_code_generation_from_strings, (napi_env env, bool allow)) \
  C(EXT, napi_low_memory_notification, (napi_context_group group)) \
  C(EXT, napi_pump_message_loop, (napi_env env, bool* result)) \
  C(EXT, napi_is_empty, (napi_env env, napi_value value, bool* result)) \
  C(EXT, napi_create_code_cache_data, (napi_script script, napi_value source, napi_code_cache_data* result)) \
  C(EXT, napi_create_code_cache_data_from_buffer, (const uint8_t* data, size_t length, napi_code_cache_data* result)) \
  C(EXT, napi_code_cache_data_is_valid, (napi_code_cache_data data, bool* result)) \
  C(EXT, napi_get_value_code_cache, (napi_code_cache_data data, const uint8_t** bytes, size_t* length)) \
  C(EXT, napi_destory_code_cache_data, (napi_code_cache_data data)) \
  C(EXT, napi_compile_script, (napi_env env, napi_value source, napi_value resource_name, int option, napi_code_cache_data* cache_data, napi_script* result)) \
  C(EXT, napi_run_compiled_script, (napi_env env, napi_script script, napi_value* result)) \
  C(EXT, napi_is_code_caching_supported, (bool* result)) \
  C(EXT, napi_is_script_empty, (napi_env env, napi_script script, bool* result)) \
  C(EXT, napi_get_sourceDetails, (napi_env env, napi_value message, int* line, int* column, int* extra)) \
  C(EXT, napi_get_sourceLine, (napi_env env, napi_value message, char* buf, size_t bufsize, size_t* result)) \
  C(EXT, napi_get_sourceFile, (napi_env env, napi_value message, char* buf, size_t bufsize, size_t* result)) \
  C(EXT, napi_get_stackTrace, (napi_env env, napi_value message, char* buf, size_t bufsize, size_t* result)) \
  C(EXT, napi_set_platform_as_initialized, (void)) \
  C(EXT, napi_create_script_reference, (napi_env env, napi_script script, uint32_t initial_refcount, napi_script_reference* result)) \
  C(EXT, napi_delete_script_reference, (napi_env env, napi_script_reference ref)) \
  C(EXT, napi_script_reference_ref, (napi_env env, napi_script_reference ref, uint32_t* result)) \
  C(EXT, napi_script_reference_unref, (napi_env env, napi_script_reference ref, uint32_t* result)) \
  C(EXT, napi_get_script_reference_value, (napi_env env, napi_script_reference ref, napi_script* result)) \
  C(EXT, napi_create_string_reference, (napi_env env, napi_value value, uint32_t initial_refcount, napi_string_reference* result)) \
  C(EXT, napi_delete_string_reference, (napi_env env, napi_string_reference ref)) \
  C(EXT, napi_string_reference_ref, (napi_env env, napi_string_reference ref, uint32_t* result)) \
  C(EXT, napi_string_reference_unref, (napi_env env, napi_string_reference ref, uint32_t* result)) \
  C(EXT, napi_get_string_reference_value, (napi_env env, napi_string_reference ref, napi_value* result)) \
  CXX(EXT, napi_set_flags_from_string, "_Z26napi_set_flags_from_stringPKci", (const char* flags, int length)) \
  CXX(EXT, napi_execute_work_item, "_Z22napi_execute_work_itemP15napi_work_item_", (napi_work_item_* item)) \
  CXX(EXT, napi_create_debugger_session, "_Z28napi_create_debugger_sessiontPKcmbPFvPvP15napi_work_item_ES1_PP22napi_debugger_session_", (unsigned short port, const char* name, unsigned long name_length, bool wait_for_debugger, void (*post_work)(void*, napi_work_item_*), void* data, napi_debugger_session_** result)) \
  CXX(EXT, napi_retain_debugger_session, "_Z28napi_retain_debugger_sessionP22napi_debugger_session_", (napi_debugger_session_* session)) \
  CXX(EXT, napi_release_debugger_session, "_Z29napi_release_debugger_sessionP22napi_debugger_session_", (napi_debugger_session_* session)) \
  CXX(EXT, napi_debugger_session_add_context, "_Z33napi_debugger_session_add_contextP22napi_debugger_session_P10napi_env__PKcm", (napi_debugger_session_* session, napi_env env, const char* name, unsigned long name_length)) \
  CXX(EXT, napi_debugger_session_remove_context, "_Z36napi_debugger_session_remove_contextP22napi_debugger_session_P10napi_env__", (napi_debugger_session_* session, napi_env env)) \
  C(STD, napi_get_last_error_info, (napi_env env, const napi_extended_error_info** result)) \
  C(STD, napi_get_undefined, (napi_env env, napi_value* result)) \
  C(STD, napi_get_null, (napi_env env, napi_value* result)) \
  C(STD, napi_get_global, (napi_env env, napi_value* result)) \
  C(STD, napi_get_boolean, (napi_env env, bool value, napi_value* result)) \
  C(STD, napi_create_object, (napi_env env, napi_value* result)) \
  C(STD, napi_create_array, (napi_env env, napi_value* result)) \
  C(STD, napi_create_array_with_length, (napi_env env, size_t length, napi_value* result)) \
  C(STD, napi_create_double, (napi_env env, double value, napi_value* result)) \
  C(STD, napi_create_int32, (napi_env env, int32_t value, napi_value* result)) \
  C(STD, napi_create_uint32, (napi_env env, uint32_t value, napi_value* result)) \
  C(STD, napi_create_int64, (napi_env env, int64_t value, napi_value* result)) \
  C(STD, napi_create_string_latin1, (napi_env env, const char* str, size_t length, napi_value* result)) \
  C(STD, napi_create_string_utf8, (napi_env env, const char* str, size_t length, napi_value* result)) \
  C(STD, napi_create_string_utf16, (napi_env env, const char16_t* str, size_t length, napi_value* result)) \
  C(STD, napi_create_symbol, (napi_env env, napi_value description, napi_value* result)) \
  C(STD, napi_create_function, (napi_env env, const char* utf8name, size_t length, napi_callback cb, void* data, napi_value* result)) \
  C(STD, napi_create_error, (napi_env env, napi_value code, napi_value msg, napi_value* result)) \
  C(STD, napi_create_type_error, (napi_env env, napi_value code, napi_value msg, napi_value* result)) \
  C(STD, napi_create_range_error, (napi_env env, napi_value code, napi_value msg, napi_value* result)) \
  C(STD, napi_typeof, (napi_env env, napi_value value, napi_valuetype* result)) \
  C(STD, napi_get_value_double, (napi_env env, napi_value value, double* result)) \
  C(STD, napi_get_value_int32, (napi_env env, napi_value value, int32_t* result)) \
  C(STD, napi_get_value_uint32, (napi_env env, napi_value value, uint32_t* result)) \
  C(STD, napi_get_value_int64, (napi_env env, napi_value value, int64_t* result)) \
  C(STD, napi_get_value_bool, (napi_env env, napi_value value, bool* result)) \
  C(STD, napi_get_value_string_latin1, (napi_env env, napi_value value, char* buf, size_t bufsize, size_t* result)) \
  C(STD, napi_get_value_string_utf8, (napi_env env, napi_value value, char* buf, size_t bufsize, size_t* result)) \
  C(STD, napi_get_value_string_utf16, (napi_env env, napi_value value, char16_t* buf, size_t bufsize, size_t* result)) \
  C(STD, napi_coerce_to_bool, (napi_env env, napi_value value, napi_value* result)) \
  C(STD, napi_coerce_to_number, (napi_env env, napi_value value, napi_value* result)) \
  C(STD, napi_coerce_to_object, (napi_env env, napi_value value, napi_value* result)) \
  C(STD, napi_coerce_to_string, (napi_env env, napi_value value, napi_value* result)) \
  C(STD, napi_get_prototype, (napi_env env, napi_value object, napi_value* result)) \
  C(STD, napi_get_property_names, (napi_env env, napi_value object, napi_value* result)) \
  C(STD, napi_set_property, (napi_env env, napi_value object, napi_value key, napi_value value)) \
  C(STD, napi_has_property, (napi_env env, napi_value object, napi_value key, bool* result)) \
  C(STD, napi_get_property, (napi_env env, napi_value object, napi_value key, napi_value* result)) \
  C(STD, napi_delete_property, (napi_env env, napi_value object, napi_value key, bool* result)) \
  C(STD, napi_has_own_property, (napi_env env, napi_value object, napi_value key, bool* result)) \
  C(STD, napi_set_named_property, (napi_env env, napi_value object, const char* utf8name, napi_value value)) \
  C(STD, napi_has_named_property, (napi_env env, napi_value object, const char* utf8name, bool* result)) \
  C(STD, napi_get_named_property, (napi_env env, napi_value object, const char* utf8name, napi_value* result)) \
  C(STD, napi_set_element, (napi_env env, napi_value object, uint32_t index, napi_value value)) \
  C(STD, napi_has_element, (napi_env env, napi_value object, uint32_t index, bool* result)) \
  C(STD, napi_get_element, (napi_env env, napi_value object, uint32_t index, napi_value* result)) \
  C(STD, napi_delete_element, (napi_env env, napi_value object, uint32_t index, bool* result)) \
  C(STD, napi_define_properties, (napi_env env, napi_value object, size_t property_count, const napi_property_descriptor* properties)) \
  C(STD, napi_is_array, (napi_env env, napi_value value, bool* result)) \
  C(STD, napi_get_array_length, (napi_env env, napi_value value, uint32_t* result)) \
  C(STD, napi_strict_equals, (napi_env env, napi_value lhs, napi_value rhs, bool* result)) \
  C(STD, napi_call_function, (napi_env env, napi_value recv, napi_value func, size_t argc, const napi_value* argv, napi_value* result)) \
  C(STD, napi_new_instance, (napi_env env, napi_value constructor, size_t argc, const napi_value* argv, napi_value* result)) \
  C(STD, napi_instanceof, (napi_env env, napi_value object, napi_value constructor, bool* result)) \
  C(STD, napi_get_cb_info, (napi_env env, napi_callback_info cbinfo, size_t* argc, napi_value* argv, napi_value* this_arg, void** data)) \
  C(STD, napi_get_new_target, (napi_env env, napi_callback_info cbinfo, napi_value* result)) \
  C(STD, napi_wrap, (napi_env env, napi_value js_object, void* native_object, napi_finalize finalize_cb, void* finalize_hint, napi_ref* result)) \
  C(STD, napi_unwrap, (napi_env env, napi_value js_object, void** result)) \
  C(STD, napi_remove_wrap, (napi_env env, napi_value js_object, void** result)) \
  C(STD, napi_create_external, (napi_env env, void* data, napi_finalize finalize_cb, void* finalize_hint, napi_value* result)) \
  C(STD, napi_get_value_external, (napi_env env, napi_value value, void** result)) \
  C(STD, napi_create_reference, (napi_env env, napi_value value, uint32_t initial_refcount, napi_ref* result)) \
  C(STD, napi_delete_reference, (napi_env env, napi_ref ref)) \
  C(STD, napi_reference_ref, (napi_env env, napi_ref ref, uint32_t* result)) \
  C(STD, napi_reference_unref, (napi_env env, napi_ref ref, uint32_t* result)) \
  C(STD, napi_get_reference_value, (napi_env env, napi_ref ref, napi_value* result)) \
  C(STD, napi_open_handle_scope, (napi_env env, napi_handle_scope* result)) \
  C(STD, napi_close_handle_scope, (napi_env env, napi_handle_scope scope)) \
  C(STD, napi_open_escapable_handle_scope, (napi_env env, napi_escapable_handle_scope* result)) \
  C(STD, napi_close_escapable_handle_scope, (napi_env env, napi_escapable_handle_scope scope)) \
  C(STD, napi_escape_handle, (napi_env env, napi_escapable_handle_scope scope, napi_value escapee, napi_value* result)) \
  C(STD, napi_throw, (napi_env env, napi_value error)) \
  C(STD, napi_throw_error, (napi_env env, const char* code, const char* msg)) \
  C(STD, napi_throw_type_error, (napi_env env, const char* code, const char* msg)) \
  C(STD, napi_throw_range_error, (napi_env env, const char* code, const char* msg)) \
  C(STD, napi_is_error, (napi_env env, napi_value value, bool* result)) \
  C(STD, napi_is_exception_pending, (napi_env env, bool* result)) \
  C(STD, napi_get_and_clear_last_exception, (napi_env env, napi_value* result)) \
  C(STD, napi_is_arraybuffer, (napi_env env, napi_value value, bool* result)) \
  C(STD, napi_create_external_arraybuffer, (napi_env env, void* external_data, size_t byte_length, napi_finalize finalize_cb, void* finalize_hint, napi_value* result)) \
  C(STD, napi_get_arraybuffer_info, (napi_env env, napi_value arraybuffer, void** data, size_t* byte_length)) \
  C(STD, napi_is_typedarray, (napi_env env, napi_value value, bool* result)) \
  C(STD, napi_create_typedarray, (napi_env env, napi_typedarray_type type, size_t length, napi_value arraybuffer, size_t byte_offset, napi_value* result)) \
  C(STD, napi_create_dataview, (napi_env env, size_t length, napi_value arraybuffer, size_t byte_offset, napi_value* result)) \
  C(STD, napi_is_dataview, (napi_env env, napi_value value, bool* result)) \
  C(STD, napi_get_dataview_info, (napi_env env, napi_value dataview, size_t* bytelength, void** data, napi_value* arraybuffer, size_t* byte_offset)) \
  C(STD, napi_get_version, (napi_env env, uint32_t* result)) \
  C(STD, napi_create_promise, (napi_env env, napi_deferred* deferred, napi_value* promise)) \
  C(STD, napi_resolve_deferred, (napi_env env, napi_deferred deferred, napi_value resolution)) \
  C(STD, napi_reject_deferred, (napi_env env, napi_deferred deferred, napi_value rejection)) \
  C(STD, napi_is_promise, (napi_env env, napi_value value, bool* is_promise)) \
  C(STD, napi_adjust_external_memory, (napi_env env, int64_t change_in_bytes, int64_t* adjusted_value)) \
  C(STD, napi_create_date, (napi_env env, double time, napi_value* result)) \
  C(STD, napi_is_date, (napi_env env, napi_value value, bool* is_date)) \
  C(STD, napi_get_date_value, (napi_env env, napi_value value, double* result)) \
  C(STD, napi_add_finalizer, (napi_env env, napi_value js_object, void* finalize_data, napi_finalize finalize_cb, void* finalize_hint, napi_ref* result)) \
  CXX(STD, napi_create_bigint_int64, "_Z24napi_create_bigint_int64P10napi_env__xPP12napi_value__", (napi_env env, long long value, napi_value* result)) \
  CXX(STD, napi_create_bigint_uint64, "_Z25napi_create_bigint_uint64P10napi_env__yPP12napi_value__", (napi_env env, unsigned long long value, napi_value* result)) \
  CXX(STD, napi_create_bigint_words, "_Z24napi_create_bigint_wordsP10napi_env__imPKyPP12napi_value__", (napi_env env, int sign_bit, unsigned long word_count, const unsigned long long* words, napi_value* result)) \
  CXX(STD, napi_get_value_bigint_int64, "_Z27napi_get_value_bigint_int64P10napi_env__P12napi_value__PxPb", (napi_env env, napi_value value, long long* result, bool* lossless)) \
  CXX(STD, napi_get_value_bigint_uint64, "_Z28napi_get_value_bigint_uint64P10napi_env__P12napi_value__PyPb", (napi_env env, napi_value value, unsigned long long* result, bool* lossless)) \
  CXX(STD, napi_get_value_bigint_words, "_Z27napi_get_value_bigint_wordsP10napi_env__P12napi_value__PiPmPy", (napi_env env, napi_value value, int* sign_bit, unsigned long* word_count, unsigned long long* words)) \
  CXX(STD, napi_set_instance_data, "_Z22napi_set_instance_dataP10napi_env__PvPFvS0_S1_S1_ES1_", (napi_env env, void* data, void (*finalize_cb)(napi_env, void*, void*), void* finalize_hint)) \
  CXX(STD, napi_get_instance_data, "_Z22napi_get_instance_dataP10napi_env__PPv", (napi_env env, void** data)) \
  CXX(STD, napi_detach_arraybuffer, "_Z23napi_detach_arraybufferP10napi_env__P12napi_value__", (napi_env env, napi_value arraybuffer)) \
  CXX(STD, napi_is_detached_arraybuffer, "_Z28napi_is_detached_arraybufferP10napi_env__P12napi_value__Pb", (napi_env env, napi_value value, bool* result))
// clang-format on
