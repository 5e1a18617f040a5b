// Error reports: source display with markers, compile-error listings, the run-time error block,
// the JSON report and the checker. Entry points in report.h; covered by
// tools/zerk/test/report_test.cpp.
#include "tools/zerk/report.h"

#include <cstdio>

#include "base/file.h"
#include "base/json.h"
#include "base/utf8.h"
#include "tools/zerk/core/heap.h"

namespace zerk {

using zerk_core::Compile_Error;
using zerk_core::Vm;

namespace {

void json_int(std::string& out, int64_t v) { out += std::to_string(v); }

// Puts a comma first unless the object has just been opened, so the first key after "{" gets none.
// It reads out.back(), so out must already hold the opening brace. The name goes in unescaped, so
// pass plain literals only.
void key(std::string& out, const char* k) {
    if (out.back() != '{') out += ',';
    out += '"';
    out += k;
    out += "\":";
}

// Two views that own nothing. For a used file they point into the machine's file records, so they
// must not outlive the machine.
struct File_View {
    std::string_view name;
    std::string_view source;
};

// The file a packed line names: a used file by its number, else the main script.
File_View file_of(const Vm* vm, uint32_t packed, std::string_view name, std::string_view source) {
    int n = zerk_core::err_file_number(vm, packed);
    // File numbers count from 1 and the vector from 0: number 1 is files[0]. Number 0 means the
    // main script, whose name and text the caller passes in.
    if (n > 0) {
        const zerk_core::File_Rec& f = *vm->files[static_cast<size_t>(n - 1)];
        return {f.path, f.text};
    }
    return {name, source};
}

} // namespace

// Builds the object by appending in a fixed order. Texts pass through json_quote, so a quote or
// line break inside a message can't break the one-line form.
std::string report_json(const Report& r) {
    std::string out = "{";
    key(out, "ok");
    out += r.ok ? "true" : "false";
    key(out, "file");
    base::json_quote(out, r.file);
    key(out, "line");
    json_int(out, r.line);
    key(out, "column");
    json_int(out, r.column);
    key(out, "length");
    json_int(out, r.length);
    key(out, "message");
    base::json_quote(out, r.message);
    key(out, "hint");
    base::json_quote(out, r.hint);
    key(out, "replacement");
    base::json_quote(out, r.replacement);
    key(out, "stack");
    out += '[';
    for (size_t i = 0; i < r.stack.size(); ++i) {
        // The comma goes before all entries but the first, so an empty stack comes out as [].
        if (i) out += ',';
        out += "{\"function\":";
        base::json_quote(out, r.stack[i].function);
        out += ",\"line\":";
        json_int(out, r.stack[i].line);
        out += '}';
    }
    out += ']';
    key(out, "exit_code");
    json_int(out, r.exit_code);
    key(out, "command");
    base::json_quote(out, r.command);
    key(out, "errors");
    out += '[';
    for (size_t i = 0; i < r.errors.size(); ++i) {
        const Report_Error& e = r.errors[i];
        if (i) out += ',';
        out += "{\"line\":";
        json_int(out, e.line);
        out += ",\"column\":";
        json_int(out, e.column);
        out += ",\"length\":";
        json_int(out, e.length);
        out += ",\"message\":";
        base::json_quote(out, e.message);
        out += ",\"hint\":";
        base::json_quote(out, e.hint);
        out += ",\"replacement\":";
        base::json_quote(out, e.replacement);
        out += '}';
    }
    out += "]}\n";
    return out;
}

// Here line counts from 1 but column counts bytes from 0, unlike the column in a Report, which
// counts from 1.
void show_source(std::string& out, std::string_view source, int32_t line, int64_t column,
                 int64_t length) {
    size_t at = 0;
    for (int32_t skip = 1; skip < line; ++skip) {
        size_t nl = source.find('\n', at);
        if (nl == std::string_view::npos) return;
        at = nl + 1;
    }
    // The last line may have no line end; npos then makes substr take all that is left.
    size_t end = source.find('\n', at);
    std::string_view text =
        source.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    while (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    char gutter[32];
    // The width is kept because a line number over 99999 makes the gutter wider than its usual 8
    // bytes, and the marker line must be indented by the same amount.
    int g = std::snprintf(gutter, sizeof gutter, "%5d | ", line);
    out += gutter;
    out += text;
    out += '\n';
    if (column < 0) return;
    out.append(static_cast<size_t>(g), ' ');
    // A column past the end of the text is held to its size, which keeps the loop below inside the
    // line.
    size_t before =
        column < static_cast<int64_t>(text.size()) ? static_cast<size_t>(column) : text.size();
    // Tabs are copied as tabs, so the carets stay under their text whatever tab width the terminal
    // uses.
    for (size_t i = 0; i < before; ++i) out += text[i] == '\t' ? '\t' : ' ';
    // Carets stop at the end of the line, and there is at least one. With 9 bytes of text, column
    // 8 and length 5 give min(5, 1) = 1; column 9 gives 0, raised to 1.
    int64_t carets = std::min<int64_t>(length, static_cast<int64_t>(text.size()) - column);
    if (carets < 1) carets = 1;
    out.append(static_cast<size_t>(carets), '^');
    out += '\n';
}

void print_mistakes(std::string& out, const Vm* vm, std::string_view name, std::string_view source,
                    const std::vector<Compile_Error>& errors, int limit) {
    size_t n = errors.size();
    for (size_t i = 0; i < n; ++i) {
        // With 5 errors and a limit of 2, the loop stops at i = 2 and says "and 3 more". The test
        // comes before the blank line, so that note follows the last listing directly.
        if (limit >= 0 && i == static_cast<size_t>(limit)) {
            out += "and " + std::to_string(n - i) + " more: zerk check " + std::string(name) +
                   " shows them all\n";
            break;
        }
        if (i) out += '\n';
        const Compile_Error& e = errors[i];
        // An error's line is packed with its file number, so the file must be looked up from the
        // packed value and not from the plain line number below.
        File_View f = file_of(vm, static_cast<uint32_t>(e.line), name, source);
        int32_t line = zerk_core::line_of(static_cast<uint32_t>(e.line));
        out += std::string(f.name) + ":" + std::to_string(line) + ": " + e.message + "\n";
        show_source(out, f.source, line, e.column, e.length);
        if (!e.hint.empty()) out += "  " + e.hint + "\n";
    }
    // This counts the whole list, including errors the limit kept from being shown.
    if (n >= 2) out += std::to_string(n) + " mistakes\n";
    if (n == zerk_core::k_max_compile_errors) out += "(the rest of the file wasn't looked at)\n";
}

// The first error fills the top-level fields and is also the first entry of r.errors. The list
// must not be empty, as front() is called unchecked. Entries are appended, so r.errors should
// start out empty.
void fill_report(const Vm* vm, Report& r, const std::vector<Compile_Error>& errors) {
    const Compile_Error& first = errors.front();
    r.line = zerk_core::line_of(static_cast<uint32_t>(first.line));
    // Turns a column from 0 into one from 1; a column of -1 becomes 0.
    r.column = first.column + 1;
    r.length = first.length;
    r.message = first.message;
    r.hint = first.hint;
    r.replacement = first.replacement;
    int k = zerk_core::err_file_number(vm, static_cast<uint32_t>(first.line));
    // Only a mistake in a used file replaces the name the caller set.
    if (k > 0) r.file = vm->files[static_cast<size_t>(k - 1)]->path;
    for (const Compile_Error& e : errors)
        r.errors.push_back({zerk_core::line_of(static_cast<uint32_t>(e.line)), e.column + 1,
                            e.length, e.message, e.hint, e.replacement});
    r.stack.clear();
    r.exit_code = 0;
    r.command.clear();
}

std::string runtime_error_text(Vm* vm, std::string_view name, std::string_view source) {
    std::string out;
    File_View f = file_of(vm, vm->err_line, name, source);
    int32_t line = zerk_core::line_of(vm->err_line);
    out += std::string(f.name) + ":" + std::to_string(line) + ": " + vm->message + "\n";
    // Column -1 asks for the source line without a marker.
    show_source(out, f.source, line, -1, 0);
    size_t frames = vm->trace.size();
    int shown = 0;
    // Starts at 1 because the first line of the block already tells where the error happened; the
    // frames after that are its callers.
    for (size_t i = 1; i < frames; ++i) {
        // With 25 frames, 1 to 20 are printed and the loop stops at i = 21, leaving "and 4 more".
        if (shown == 20) {
            out += "  and " + std::to_string(frames - i) + " more\n";
            break;
        }
        const zerk_core::Trace_Frame& t = vm->trace[i];
        File_View ff = file_of(vm, static_cast<uint32_t>(t.line), name, source);
        std::string where = std::string(ff.name) + ":" +
                            std::to_string(zerk_core::line_of(static_cast<uint32_t>(t.line)));
        // A frame whose function name equals the script name is printed without the "in" part.
        if (t.fn == name) out += "  called from " + where + "\n";
        else out += "  called from " + where + " in " + std::string(t.fn) + "\n";
        ++shown;
    }
    return out;
}

Report runtime_error_report(Vm* vm, std::string_view name) {
    Report r;
    r.ok = false;
    int n = zerk_core::err_file_number(vm, vm->err_line);
    r.file = n > 0 ? vm->files[static_cast<size_t>(n - 1)]->path : std::string(name);
    r.line = zerk_core::line_of(vm->err_line);
    r.message = vm->message;
    // Unlike the text form, this keeps the whole trace, frame 0 included, with no limit of 20.
    for (const zerk_core::Trace_Frame& t : vm->trace)
        r.stack.push_back({std::string(t.fn), zerk_core::line_of(static_cast<uint32_t>(t.line))});
    zerk_core::Value code = zerk_core::map_get_text_key(vm, "code");
    // A value of another type is passed over, and exit_code stays 0; command likewise stays empty
    // unless cmd is a text.
    if (zerk_core::is_int(code)) r.exit_code = zerk_core::int_of(code);
    zerk_core::Value cmd = zerk_core::map_get_text_key(vm, "cmd");
    if (zerk_core::is_text(cmd)) r.command = std::string(zerk_core::text_view(cmd));
    return r;
}

int check_main(const std::vector<std::string>& words, const zerk_core::Compile_Options& options) {
    bool json = false;
    std::vector<std::string> files;
    for (const std::string& w : words) {
        if (w == "--json") json = true;
        else files.push_back(w);
    }
    if (files.empty()) {
        std::fputs("usage: zerk check [--json] FILE...\n", stderr);
        return 2;
    }
    int code = 0;
    for (const std::string& path : files) {
        std::string text;
        if (!zerk_core::read_script(path, text)) {
            std::fprintf(stderr, "zerk: can't read %s\n", path.c_str());
            code = 2;
            continue;
        }
        // A new machine for each file, so the used files recorded for one script don't mix with
        // the next one's.
        Vm vm;
        if (!zerk_core::vm_init(&vm)) {
            std::fprintf(stderr, "zerk: the system refused the memory a machine needs\n");
            return 1;
        }
        // Compiling needs somewhere to put the program, but the checker never runs it.
        zerk_core::Proto* top = nullptr;
        std::vector<Compile_Error> errors = zerk_core::compile(&vm, text, path, &top, options);
        std::string out;
        // JSON goes to standard output with or without mistakes; in text form, mistakes go to
        // standard error instead.
        if (json) {
            Report r;
            r.ok = errors.empty();
            r.file = path;
            if (!errors.empty()) fill_report(&vm, r, errors);
            out = report_json(r);
            (void)base::write_all(1, out);
        } else if (errors.empty()) {
            out = path + ": no mistakes found\n";
            (void)base::write_all(1, out);
        } else {
            print_mistakes(out, &vm, path, text, errors, -1);
            (void)base::write_all(2, out);
        }
        // An unreadable file outranks mistakes: once code is 2, later mistakes don't lower it to
        // 1.
        if (!errors.empty() && code != 2) code = 1;
        // Freed only after the output is made, since print_mistakes and fill_report read file
        // names and texts from the machine.
        zerk_core::vm_free(&vm);
    }
    return code;
}

} // namespace zerk
