// The GStreamer functions the system decoder calls, resolved by name from the four libraries
// opened at run time (nothing is linked: the headers give the types only). Internal to
// media/sysdecode. Entry point: api(). Covered by media/sysdecode/test/sysdecode_test.cpp.
#pragma once

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

namespace sysdecode {

struct Gst_Api {
    decltype(&::gst_init_check) gst_init_check = nullptr;
    decltype(&::gst_element_factory_make) gst_element_factory_make = nullptr;
    decltype(&::gst_parse_bin_from_description) gst_parse_bin_from_description = nullptr;
    decltype(&::gst_element_set_state) gst_element_set_state = nullptr;
    decltype(&::gst_element_get_state) gst_element_get_state = nullptr;
    decltype(&::gst_element_get_bus) gst_element_get_bus = nullptr;
    decltype(&::gst_bus_pop_filtered) gst_bus_pop_filtered = nullptr;
    decltype(&::gst_message_parse_error) gst_message_parse_error = nullptr;
    decltype(&::gst_message_get_structure) gst_message_get_structure = nullptr;
    decltype(&::gst_structure_get_name) gst_structure_get_name = nullptr;
    decltype(&::gst_structure_get_int) gst_structure_get_int = nullptr;
    decltype(&::gst_structure_get_fraction) gst_structure_get_fraction = nullptr;
    decltype(&::gst_structure_get_value) gst_structure_get_value = nullptr;
    decltype(&::gst_value_get_bitmask) gst_value_get_bitmask = nullptr;
    decltype(&::gst_mini_object_unref) gst_mini_object_unref = nullptr;
    decltype(&::gst_object_unref) gst_object_unref = nullptr;
    decltype(&::gst_element_query_duration) gst_element_query_duration = nullptr;
    decltype(&::gst_element_seek_simple) gst_element_seek_simple = nullptr;
    decltype(&::gst_sample_get_buffer) gst_sample_get_buffer = nullptr;
    decltype(&::gst_sample_get_caps) gst_sample_get_caps = nullptr;
    decltype(&::gst_caps_get_structure) gst_caps_get_structure = nullptr;
    decltype(&::gst_buffer_map) gst_buffer_map = nullptr;
    decltype(&::gst_buffer_unmap) gst_buffer_unmap = nullptr;
    decltype(&::gst_buffer_new_wrapped) gst_buffer_new_wrapped = nullptr;
    decltype(&::gst_bin_get_by_name) gst_bin_get_by_name = nullptr;
    decltype(&::gst_util_set_object_arg) gst_util_set_object_arg = nullptr;
    decltype(&::gst_filename_to_uri) gst_filename_to_uri = nullptr;
    decltype(&::gst_element_get_type) gst_element_get_type = nullptr;
    decltype(&::gst_sample_get_segment) gst_sample_get_segment = nullptr;
    decltype(&::gst_segment_to_stream_time) gst_segment_to_stream_time = nullptr;
    decltype(&::gst_app_sink_try_pull_sample) gst_app_sink_try_pull_sample = nullptr;
    decltype(&::gst_app_sink_try_pull_preroll) gst_app_sink_try_pull_preroll = nullptr;
    decltype(&::gst_app_sink_is_eos) gst_app_sink_is_eos = nullptr;
    decltype(&::gst_app_src_push_buffer) gst_app_src_push_buffer = nullptr;
    decltype(&::gst_app_src_end_of_stream) gst_app_src_end_of_stream = nullptr;
    decltype(&::g_error_free) g_error_free = nullptr;
    decltype(&::g_free) g_free = nullptr;
    decltype(&::g_malloc) g_malloc = nullptr;
    decltype(&::g_quark_to_string) g_quark_to_string = nullptr;
    decltype(&::g_value_init) g_value_init = nullptr;
    decltype(&::g_value_set_object) g_value_set_object = nullptr;
    decltype(&::g_value_get_int) g_value_get_int = nullptr;
    decltype(&::g_value_unset) g_value_unset = nullptr;
    decltype(&::g_object_set_property) g_object_set_property = nullptr;
    decltype(&::g_object_get_property) g_object_get_property = nullptr;
    decltype(&::g_signal_connect_data) g_signal_connect_data = nullptr;
};

// The library names, in the order the table above lists their functions.
struct Gst_Libraries {
    const char* gst;
    const char* app;
    const char* glib;
    const char* gobject;
};
inline constexpr Gst_Libraries system_libraries = {"libgstreamer-1.0.so.0", "libgstapp-1.0.so.0",
                                                   "libglib-2.0.so.0", "libgobject-2.0.so.0"};

// Opens the libraries and resolves every function; false (the table left partly filled, the
// libraries that did open kept) when a library or a function is missing. Initialises nothing.
bool resolve(const Gst_Libraries& libs, Gst_Api* out);

// The process's table once load() has succeeded; null before or when GStreamer is unavailable.
const Gst_Api* api();

} // namespace sysdecode
