// Opening GStreamer at run time: the four libraries, every function of the table by name, and
// one initialisation for the process (registry scanning kept in this process). Entry points in
// media/sysdecode/gst_api.h and sysdecode.h (load). Covered by
// media/sysdecode/test/sysdecode_test.cpp.
#include "media/sysdecode/gst_api.h"

#include <cstdlib>
#include <dlfcn.h>
#include <mutex>

#include "media/sysdecode/sysdecode.h"

namespace sysdecode {

namespace {

// Turns four shared libraries into one process-wide table of function pointers and publishes it
// only once GStreamer has started. load() has resolve() fill g_api, initialises GStreamer through
// that table, and then points g_loaded at it; api() hands out that pointer. resolve() touches
// neither global, so it can also fill a table of the caller's own from other library names.
Gst_Api g_api;
// Stays null while g_api is empty, partly filled or not yet initialised, so a non-null value
// vouches for the whole table.
const Gst_Api* g_loaded = nullptr;

} // namespace

// Stops at the first library or function it cannot find. Slots after a failed one keep what they
// held before, so the table is usable only when the result is true.
bool resolve(const Gst_Libraries& libs, Gst_Api* out) {
    void* handles[4] = {};
    const char* names[4] = {libs.gst, libs.app, libs.glib, libs.gobject};
    // RTLD_NOW makes a library with unresolved symbols fail here and not at a later call;
    // RTLD_LOCAL keeps its names from serving libraries loaded afterwards. No handle is closed on
    // success, because the pointers in the table need the libraries to stay loaded.
    for (int i = 0; i < 4; ++i)
        if (!(handles[i] = dlopen(names[i], RTLD_NOW | RTLD_LOCAL))) return false;
    // One row per function: lib indexes handles, so 0 is gst, 1 app, 2 glib and 3 gobject. A
    // function added to Gst_Api needs a row here too; without one its pointer stays null while
    // resolve() still returns true.
    struct Symbol {
        int lib;
        const char* name;
        void** slot;
    } symbols[] = {
        {0, "gst_init_check", reinterpret_cast<void**>(&out->gst_init_check)},
        {0, "gst_element_factory_make", reinterpret_cast<void**>(&out->gst_element_factory_make)},
        {0, "gst_parse_bin_from_description",
         reinterpret_cast<void**>(&out->gst_parse_bin_from_description)},
        {0, "gst_element_set_state", reinterpret_cast<void**>(&out->gst_element_set_state)},
        {0, "gst_element_get_state", reinterpret_cast<void**>(&out->gst_element_get_state)},
        {0, "gst_element_get_bus", reinterpret_cast<void**>(&out->gst_element_get_bus)},
        {0, "gst_bus_pop_filtered", reinterpret_cast<void**>(&out->gst_bus_pop_filtered)},
        {0, "gst_message_parse_error", reinterpret_cast<void**>(&out->gst_message_parse_error)},
        {0, "gst_message_get_structure", reinterpret_cast<void**>(&out->gst_message_get_structure)},
        {0, "gst_structure_get_name", reinterpret_cast<void**>(&out->gst_structure_get_name)},
        {0, "gst_structure_get_int", reinterpret_cast<void**>(&out->gst_structure_get_int)},
        {0, "gst_structure_get_fraction",
         reinterpret_cast<void**>(&out->gst_structure_get_fraction)},
        {0, "gst_structure_get_value", reinterpret_cast<void**>(&out->gst_structure_get_value)},
        {0, "gst_value_get_bitmask", reinterpret_cast<void**>(&out->gst_value_get_bitmask)},
        {0, "gst_mini_object_unref", reinterpret_cast<void**>(&out->gst_mini_object_unref)},
        {0, "gst_object_unref", reinterpret_cast<void**>(&out->gst_object_unref)},
        {0, "gst_element_query_duration",
         reinterpret_cast<void**>(&out->gst_element_query_duration)},
        {0, "gst_element_seek_simple", reinterpret_cast<void**>(&out->gst_element_seek_simple)},
        {0, "gst_sample_get_buffer", reinterpret_cast<void**>(&out->gst_sample_get_buffer)},
        {0, "gst_sample_get_caps", reinterpret_cast<void**>(&out->gst_sample_get_caps)},
        {0, "gst_caps_get_structure", reinterpret_cast<void**>(&out->gst_caps_get_structure)},
        {0, "gst_buffer_map", reinterpret_cast<void**>(&out->gst_buffer_map)},
        {0, "gst_buffer_unmap", reinterpret_cast<void**>(&out->gst_buffer_unmap)},
        {0, "gst_buffer_new_wrapped", reinterpret_cast<void**>(&out->gst_buffer_new_wrapped)},
        {0, "gst_bin_get_by_name", reinterpret_cast<void**>(&out->gst_bin_get_by_name)},
        {0, "gst_util_set_object_arg", reinterpret_cast<void**>(&out->gst_util_set_object_arg)},
        {0, "gst_filename_to_uri", reinterpret_cast<void**>(&out->gst_filename_to_uri)},
        {0, "gst_element_get_type", reinterpret_cast<void**>(&out->gst_element_get_type)},
        {0, "gst_sample_get_segment", reinterpret_cast<void**>(&out->gst_sample_get_segment)},
        {0, "gst_segment_to_stream_time",
         reinterpret_cast<void**>(&out->gst_segment_to_stream_time)},
        {1, "gst_app_sink_try_pull_sample",
         reinterpret_cast<void**>(&out->gst_app_sink_try_pull_sample)},
        {1, "gst_app_sink_try_pull_preroll",
         reinterpret_cast<void**>(&out->gst_app_sink_try_pull_preroll)},
        {1, "gst_app_sink_is_eos", reinterpret_cast<void**>(&out->gst_app_sink_is_eos)},
        {1, "gst_app_src_push_buffer", reinterpret_cast<void**>(&out->gst_app_src_push_buffer)},
        {1, "gst_app_src_end_of_stream", reinterpret_cast<void**>(&out->gst_app_src_end_of_stream)},
        {2, "g_error_free", reinterpret_cast<void**>(&out->g_error_free)},
        {2, "g_free", reinterpret_cast<void**>(&out->g_free)},
        {2, "g_malloc", reinterpret_cast<void**>(&out->g_malloc)},
        {2, "g_quark_to_string", reinterpret_cast<void**>(&out->g_quark_to_string)},
        {3, "g_value_init", reinterpret_cast<void**>(&out->g_value_init)},
        {3, "g_value_set_object", reinterpret_cast<void**>(&out->g_value_set_object)},
        {3, "g_value_get_int", reinterpret_cast<void**>(&out->g_value_get_int)},
        {3, "g_value_unset", reinterpret_cast<void**>(&out->g_value_unset)},
        {3, "g_object_set_property", reinterpret_cast<void**>(&out->g_object_set_property)},
        {3, "g_object_get_property", reinterpret_cast<void**>(&out->g_object_get_property)},
        {3, "g_signal_connect_data", reinterpret_cast<void**>(&out->g_signal_connect_data)},
    };
    // Writing through a void** relies on the platform giving function and object pointers the same
    // size and form, as dlsym itself does.
    for (const Symbol& s : symbols)
        if (!(*s.slot = dlsym(handles[s.lib], s.name))) return false;
    return true;
}

// A failure is final as well: the early return below still completes the once flag, so later calls
// answer false without trying again. Callers arriving during the first run wait for it to finish.
bool load() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (!resolve(system_libraries, &g_api)) return;
        // Plugins are scanned in this process: a sandboxed helper may not start another.
        setenv("GST_REGISTRY_FORK", "no", 1);
        GError* error = nullptr;
        // The registry is read and scanned in this call, so the environment variable has to be set
        // before it. The null arguments mean there is no command line to parse.
        const bool ok = g_api.gst_init_check(nullptr, nullptr, &error);
        // The caller owns the error, and it must go back through GLib's own free function.
        if (error) g_api.g_error_free(error);
        // Comes last, so the pointer appears only when every function is resolved and
        // initialisation has succeeded.
        if (ok) g_loaded = &g_api;
    });
    return g_loaded != nullptr;
}

// A plain read that triggers no loading, so load() has to come first.
const Gst_Api* api() { return g_loaded; }

} // namespace sysdecode
