// The built-in table, the count rule read from signatures, the alias table and the shared
// argument checks. Entry points in builtins.h; covered by tools/zerk/core/test/builtins_test.cpp.
#include "tools/zerk/core/builtins.h"

#include <cstring>

#include "tools/zerk/core/handlers.h"
#include "tools/zerk/core/heap.h"

namespace zerk_core {

// Lists every built-in a script can call, one row each: name, handler, signature and help line.
// The signature is more than help, because signature_arity reads the accepted number of values out
// of it, so changing a "?" or "..." changes what a call may pass. A row's position is its number:
// find_builtin turns a name into it, builtin_arity turns it into limits, and check_count tests a
// call against such limits. The need_ functions then check single values by kind. Both kinds of
// check report failure by setting an error in the Vm and returning false. Keep k_builtin_count
// equal to the rows.
const Builtin builtin_table[k_builtin_count] = {
    {"print", b_print, "print(values...)",
     "writes the values with spaces between them and a new line"},
    {"len", b_len, "len(x)", "characters of a text, items of a list or map"},
    {"str", b_str, "str(x)", "x as text"},
    {"int", b_int, "int(x)", "x as a whole number; a text must be one"},
    {"float", b_float, "float(x)", ""},
    {"to_int", b_int, "to_int(x)", "the same as int(x): \"42\".to_int() is 42"},
    {"to_float", b_float, "to_float(x)", "the same as float(x)"},
    {"to_str", b_str, "to_str(x)", "the same as str(x)"},
    {"type", b_type, "type(x)", "int, float, bool, nil, text, list or map"},
    {"push", b_push, "push(list, x)", "adds x at the end; gives the list"},
    {"pop", b_pop, "pop(list)", "takes the last item; an empty list is an error"},
    {"keys", b_keys, "keys(map)", "a list of the keys"},
    {"has", b_has, "has(map, key)", "whether the key is there"},
    {"get", b_get, "get(map, key, default) or get(list, i, default)",
     "the value, or default when the key is missing or i past either end (negative counts from the end)"},
    {"merge", b_merge, "merge(map, map...)",
     "a new map with the keys of them all; a later map's value wins"},
    {"remove", b_remove, "remove(map, key)", "takes the key away; true if it was there"},
    {"find", b_find, "find(text, part, from?)",
     "where part starts (from that character on), or -1"},
    {"index_of", b_index_of, "index_of(list, x)", "where x first is in a list (or a text), or -1"},
    {"contains", b_contains, "contains(text_or_list, x)", "whether x is in it"},
    {"starts_with", b_starts_with, "starts_with(text, part)", "true or false"},
    {"ends_with", b_ends_with, "ends_with(text, part)", "true or false"},
    {"split", b_split, "split(text, sep?, count?)",
     "a list of pieces; with no sep (or nil), split at runs of blanks; with a count, at most that many pieces, the last keeping the rest: \"A1 LOGIN a b\".split(\" \", 3)"},
    {"lines", b_lines, "lines(text)", "a list of lines, without their endings"},
    {"join", b_join, "join(list, sep?)", "the items as one text"},
    {"replace", b_replace, "replace(text, old, new)",
     "every old in the text as new (plain text; re_replace for patterns)"},
    {"trim_start", b_trim_start, "trim_start(text, chars?)",
     "without blanks at the start, or without any of chars there"},
    {"trim_end", b_trim_end, "trim_end(text, chars?)",
     "without blanks (and line ends) at the end, or without any of chars there"},
    {"trim", b_trim, "trim(text, chars?)",
     "without blanks at the ends, or without any of chars there: \"--x--\".trim(\"-\") is \"x\""},
    {"byte_len", b_byte_len, "byte_len(text)", "its length in bytes (len counts characters)"},
    {"upper", b_upper, "upper(text)", "upper case"},
    {"lower", b_lower, "lower(text)", "lower case"},
    {"slice", b_slice, "slice(x, from, to?)",
     "part of a text or list; a negative place counts from the end"},
    {"chars", b_chars, "chars(text)", "a list of its characters"},
    {"secret", b_secret, "secret(text)",
     "the text kept as a secret: printed as ***, never an argument, never in a text, a log or JSON"},
    {"secret_env", b_secret_env, "secret_env(name)",
     "an environment variable as a secret; an error when it is missing"},
    {"secret_op", b_secret_op, "secret_op(\"op://vault/item/field\")",
     "a secret read through op (1Password), never shown"},
    {"secret_ask", b_secret_ask, "secret_ask(prompt?)",
     "a secret typed by the person at the terminal, nothing shown as it is typed; an error with "
     "no terminal or on Ctrl+C (two secrets compare with ==)"},
    {"shortcut", b_shortcut, "shortcut(path, target, {args, cwd, icon, description}?)",
     "a Windows shortcut (.lnk), as an install puts in the Start menu"},
    {"user_env", b_user_env, "user_env(name)",
     "a variable of the user's own environment as new programs get it (Windows), or nil"},
    {"set_user_env", b_set_user_env, "set_user_env(name, value)",
     "sets it for every program started from now on and tells the running ones (Windows); nil takes it away"},
    {"machine_env", b_machine_env, "machine_env(name)",
     "a variable of every user's environment (Windows: the system's, as the machine-wide PATH), or nil"},
    {"set_machine_env", b_set_machine_env, "set_machine_env(name, value)",
     "sets it for every user's programs started from now on (Windows, as administrator); nil takes it away"},
    {"is_admin", b_is_admin, "is_admin()",
     "whether this script runs elevated (Windows) or as root (Linux, the Mac)"},
    {"processes", b_processes, "processes()",
     "every process: [{pid, ppid, name, path, user}] (user DOMAIN\\name on Windows; path and "
     "user \"\" when not readable)"},
    {"start_as_user", b_start_as_user, "start_as_user(argv, cwd?)",
     "starts the program (a list: program and arguments) as the person signed in: from an "
     "elevated or sudo script at their normal level, in their session; not waited for; its pid"},
    {"read_bytes", b_read_bytes, "read_bytes(path, offset, count)",
     "count bytes from offset as a list of numbers 0 to 255 (fewer at the end): a header without reading the whole file"},
    {"read_file_bytes", b_read_file_bytes, "read_file_bytes(path)",
     "the whole file as a list of numbers 0 to 255 (read_file gives the same bytes as text)"},
    {"base64_encode", b_base64_encode, "base64_encode(data, url?)",
     "data (a text, or a list of numbers 0 to 255) in base64; url true: - and _ for + and /, no = padding"},
    {"svg_to_png", b_svg_to_png, "svg_to_png(svg, path, width, height?)",
     "an SVG picture (its text) drawn at that size (height in proportion when nil) and written as a PNG: icons and store tiles from one drawing"},
    {"base64_decode", b_base64_decode, "base64_decode(text)",
     "the bytes base64 stands for, as text (either alphabet, padding or not; blanks and line ends skipped)"},
    {"chmod", b_chmod, "chmod(path, \"700\")",
     "sets a file's or folder's mode from its octal digits (Windows: only a file's read-only)"},
    {"reveal", b_reveal, "reveal(secret)",
     "a secret's text: the one way back, for what has no other road"},
    {"wsl_path", b_wsl_path, "wsl_path(path)",
     "a Windows path as WSL sees it: C:\\x becomes /mnt/c/x, \\\\wsl.localhost\\distro\\x "
     "becomes /x"},
    {"win_path", b_win_path, "win_path(path, distro?)",
     "a WSL path as Windows sees it: /mnt/c/x becomes C:\\x, another (with the distro) "
     "\\\\wsl.localhost\\distro\\x"},
    {"script_path", b_script_path, "script_path()", "the running script's file, as a whole path"},
    {"zerk_path", b_zerk_path, "zerk_path()",
     "the Zerk program running this script, to start another Zerk with"},
    {"re_test", b_re_test, "re_test(text, pattern, flags?)",
     "whether the regular expression matches anywhere (flags: i, m, x)"},
    {"re_match", b_re_match, "re_match(text, pattern, flags?)",
     "the first match as [whole, group 1, ...], or nil"},
    {"re_find_all", b_re_find_all, "re_find_all(text, pattern, flags?)",
     "every match, each as [whole, group 1, ...]"},
    {"re_replace", b_re_replace, "re_replace(text, pattern, with, flags?)",
     "every match replaced; $0 is the whole, $1 a group, $$ a dollar"},
    {"re_split", b_re_split, "re_split(text, pattern, flags?)", "the pieces between the matches"},
    {"is_link", b_is_link, "is_link(path)", "whether it is a symbolic link"},
    {"link_target", b_link_target, "link_target(path)",
     "where a symbolic link points, as written in it"},
    {"real_path", b_real_path, "real_path(path)",
     "the path with every link followed, as a whole path"},
    {"is_executable", b_is_executable, "is_executable(path)",
     "whether it is a file that can be run"},
    {"which", b_which, "which(program)", "the path PATH finds for a program, or nil"},
    {"temp_dir", b_temp_dir, "temp_dir()",
     "a new empty folder of its own in the system's temporary place; remove it with remove_tree in a defer"},
    {"par", b_par, "par(list, f, workers?)",
     "f on every item at once, the results in the list's order; workers: how many at a time (all the cores unless given)"},
    {"to_json", b_to_json, "to_json(value, indent?)",
     "the value as JSON (maps keep their order; indent: spaces a level, 0 for one line)"},
    {"from_json", b_from_json, "from_json(text)",
     "the value JSON describes; a mistake names its line and column"},
    {"bytes", b_bytes, "bytes(text)", "a list of its bytes, numbers 0 to 255"},
    {"graphemes", b_graphemes, "graphemes(text)",
     "a list of what a person sees as one letter each (an accent, a flag, a family emoji stay together)"},
    {"width", b_width, "width(text)", "how many columns a terminal gives the text"},
    {"emit", b_emit, "emit(name, data?)",
     "an event of the script's own on the bus, to every Zerk listening for its name (zerk. names are Zerk's own)"},
    {"subscribe", b_subscribe, "subscribe(pattern)",
     "from now on keeps every bus event whose name fits (* any part: \"zerk.*\", \"build.*\") for next_event"},
    {"next_event", b_next_event, "next_event(sub, seconds?)",
     "the next event a subscription kept, waiting for it (30 s unless given): {name, job, t, at, seq, data}; an error when none comes"},
    {"unsubscribe", b_unsubscribe, "unsubscribe(sub)", "keeps no more events for it"},
    {"wait_event", b_wait_event, "wait_event(pattern, seconds?)",
     "the next bus event that fits from now on (subscribe before a step to see what it does)"},
    {"jobs", b_jobs, "jobs()",
     "the Zerk jobs running on this computer: [{job, state, info: {script, args, cwd, pid, parent, user, host, started}}]"},
    {"job_id", b_job_id, "job_id()",
     "this script's id on the bus: time first, then random; a Zerk it starts has it as its parent"},
    {"job_summary", b_job_summary, "job_summary(text)",
     "what this job did, in a few words: sent with its zerk.done or zerk.failed"},
    {"job_issue", b_job_issue, "job_issue(text)",
     "something worth knowing that doesn't stop the job, told as zerk.issue"},
    {"lock", b_lock, "lock(name, seconds?)",
     "holds the named lock, waiting while another job has it (zerk.blocked says so); let go by unlock or when the job ends however it ends"},
    {"unlock", b_unlock, "unlock(name)", "lets the lock go (the next waiting job has it)"},
    {"pad_start", b_pad_start, "pad_start(text, width, fill?)",
     "the text width columns wide, fill (a space unless given) before it: \"7\".pad_start(3, \"0\") is \"007\"; a wider text as it is"},
    {"pad_end", b_pad_end, "pad_end(text, width, fill?)",
     "the text width columns wide, fill after it: for tables that line up (wide characters count two)"},
    {"ord", b_ord, "ord(char)", "the number of a one-character text"},
    {"chr", b_chr, "chr(number)", "the character with that number"},
    {"read_file", b_read_file, "read_file(path)", "the file as text"},
    {"write_file", b_write_file, "write_file(path, text)",
     "writes the file atomically: a crash never leaves half of it"},
    {"abs", b_abs, "abs(n)", "the size of a number"},
    {"min", b_min, "min(values...)", ""},
    {"max", b_max, "max(values...)", ""},
    {"sqrt", b_sqrt, "sqrt(n)", ""},
    {"sin", b_sin, "sin(radians)", "the sine"},
    {"cos", b_cos, "cos(radians)", "the cosine"},
    {"tan", b_tan, "tan(radians)", "the tangent"},
    {"asin", b_asin, "asin(x)", "the angle whose sine is x (radians)"},
    {"acos", b_acos, "acos(x)", "the angle whose cosine is x (radians)"},
    {"atan", b_atan, "atan(y, x?)",
     "the angle whose tangent is y, or of the point (x, y) from the x axis (radians)"},
    {"atan2", b_atan2, "atan2(y, x)",
     "the angle of the point (x, y) from the x axis (radians), as atan(y, x)"},
    {"exp", b_exp, "exp(x)", "e to the power x"},
    {"log", b_log, "log(x, base?)", "the natural logarithm, or in that base"},
    {"log2", b_log2, "log2(x)", "the logarithm in base 2"},
    {"log10", b_log10, "log10(x)", "the logarithm in base 10"},
    {"pow", b_pow, "pow(x, y)", ""},
    {"hypot", b_hypot, "hypot(x, y, z?)", "the length of (x, y) or (x, y, z)"},
    {"sign", b_sign, "sign(x)", "-1, 0 or 1"},
    {"clamp", b_clamp, "clamp(x, lo, hi)", "x kept between lo and hi"},
    {"pi", b_pi, "pi()", "pi, 3.14159..."},
    {"round", b_round, "round(x, digits?)",
     "the nearest whole number, halves away from zero; with digits, a float with that many after the point"},
    {"floor", b_floor, "floor(n)", "rounded down, a whole number"},
    {"ceil", b_ceil, "ceil(n)", "rounded up, a whole number"},
    {"exit", b_exit, "exit(code?)", ""},
    {"args", b_args, "args()", "the script's arguments as a list"},
    {"command_timeout", b_command_timeout, "command_timeout(seconds)",
     "the timeout of every later command; nil for none"},
    {"eprint", b_eprint, "eprint(values...)", "the same to standard error"},
    {"sleep", b_sleep, "sleep(seconds)", ""},
    {"wait_until", b_wait_until, "wait_until(f, seconds?, every?)",
     "calls f until it gives something true and gives that; an error after the seconds (30 unless given); looks every 0.05 s unless given: wait_until(() => is_file(p), 10)"},
    {"sh_quote", b_sh_quote, "sh_quote(x)",
     "x as one word of a POSIX shell's command line ('...'), a list as words: for the command ssh gives the other side's shell: $ ssh host {\"cd \" + sh_quote(dir) + \" && make\"}"},
    {"pid", b_pid, "pid()", "this script's process number"},
    {"count", b_count, "count(x, what)",
     "how many times a part is in a text, or how many items of a list equal what"},
    {"repeat", b_repeat, "repeat(text, n)", "the text n times over: \"-\".repeat(40)"},
    {"rfind", b_rfind, "rfind(text, part)",
     "where part last starts (characters, as find counts), or -1"},
    {"url_encode", b_url_encode, "url_encode(text)",
     "for a query string or a path piece: letters, digits and -_.~ stay, every other byte is %XX"},
    {"url_decode", b_url_decode, "url_decode(text)",
     "%XX back to its byte and + to a space, as a query string has them"},
    {"cores", b_cores, "cores()", "the processor's threads (par's workers unless told)"},
    {"env", b_env, "env(name, default?)",
     "an environment variable; missing with no default is an error"},
    {"set_env", b_set_env, "set_env(name, value)",
     "sets it for the rest of the script and every command it runs (nil removes it)"},
    {"unset_env", b_unset_env, "unset_env(name)",
     "removes it for the rest of the script and every command it runs"},
    {"env_all", b_env_all, "env_all()", "the whole environment as a map"},
    {"env_list", b_env_list, "env_list(name)",
     "a list variable such as PATH as a list (split at ; on Windows, : elsewhere); [] when unset"},
    {"set_env_list", b_set_env_list, "set_env_list(name, list)",
     "sets a list variable such as PATH from a list, joined with the system's separator"},
    {"stdin_text", b_stdin_text, "stdin_text()", ""},
    {"mkdir", b_mkdir, "mkdir(path)", "makes the folder and those above it; fine if it exists"},
    {"exists", b_exists, "exists(path)", "whether it is there"},
    {"map", b_map, "map(list, f)", "a new list of f of each item"},
    {"where", b_where, "where(list, f)", "the items f says true for"},
    {"filter", b_where, "filter(list, f)", "where by the name other languages give it"},
    {"reduce", b_reduce, "reduce(list, f, start)", ""},
    {"any", b_any, "any(list, f)", "whether f is true for one"},
    {"all", b_all, "all(list, f)", "whether f is true for all"},
    {"sort", b_sort, "sort(list, key?)",
     "a new sorted list; key(item) is what to sort by; ties keep their order"},
    {"sum", b_sum, "sum(list)", "the numbers added up"},
    {"flat", b_flat, "flat(list)", "lists inside it spread out, one level"},
    {"unique", b_unique, "unique(list)", ""},
    {"reverse", b_reverse, "reverse(x)", "a new list or text, last first"},
    {"range", b_range, "range(n) or range(from, to)",
     "a list of whole numbers, stopping before the end"},
    {"glob", b_glob, "glob(pattern)",
     "sorted paths matching * ? [abc] and **; a dot file only if the pattern says so"},
    {"list_dir", b_list_dir, "list_dir(path)", "the sorted names in a folder"},
    {"append_file", b_append_file, "append_file(path, text)", "adds to the end"},
    {"copy_file", b_copy_file, "copy_file(from, to)", "copies a file"},
    {"copy_tree", b_copy_tree, "copy_tree(from, to)",
     "a whole folder with everything in it, into to (made when missing); refuses a to inside from"},
    {"move", b_move, "move(from, to)", "moves or renames"},
    {"remove_file", b_remove_file, "remove_file(path)", "fine if it isn't there"},
    {"remove_tree", b_remove_tree, "remove_tree(path)",
     "a whole folder; refuses an empty path, . .. or a root"},
    {"is_file", b_is_file, "is_file(path)", "true or false"},
    {"is_dir", b_is_dir, "is_dir(path)", "true or false"},
    {"file_size", b_file_size, "file_size(path)", "bytes"},
    {"modified", b_modified, "modified(path)", "when it last changed, in seconds since 1970"},
    {"cert_find", b_cert_find, "cert_find(store, subject?)",
     "Windows: the certificates in a store such as \"CurrentUser/My\" or "
     "\"LocalMachine/TrustedPeople\" (with that whole subject, \"CN=...\"), each {subject, "
     "issuer, thumbprint, expires, has_key}"},
    {"cert_make", b_cert_make, "cert_make(subject, store?, years?)",
     "Windows: a self-signed code-signing certificate with a new key (RSA 2048, SHA-256) into "
     "the store (CurrentUser/My unless given, 3 years unless given), for signing a test "
     "package; its thumbprint"},
    {"cert_export", b_cert_export, "cert_export(store, thumbprint, path)",
     "Windows: writes the certificate (never its key) as a .cer file"},
    {"cert_import", b_cert_import, "cert_import(store, path)",
     "Windows: adds a .cer (DER or PEM) to the store (LocalMachine's need administrator); its "
     "thumbprint"},
    {"cert_remove", b_cert_remove, "cert_remove(store, thumbprint)",
     "Windows: takes it out of the store, and its key with it when cert_make made one; false "
     "when it wasn't there"},
    {"set_modified", b_set_modified, "set_modified(path, seconds)",
     "gives it that time of last change (seconds since 1970, as modified gives)"},
    {"cwd", b_cwd, "cwd()", "the current folder"},
    {"cd", b_cd, "cd(path)", "changes the current folder"},
    {"basename", b_basename, "basename(path)", "the last piece"},
    {"dirname", b_dirname, "dirname(path)", "all but the last piece"},
    {"ext", b_ext, "ext(path)", "the ending with its dot, or an empty text"},
    {"join_path", b_join_path, "join_path(pieces...)",
     "pieces joined with /; an absolute piece starts again; an empty one is an error"},
    {"abs_path", b_abs_path, "abs_path(path)", "the full path"},
    {"sha256", b_sha256, "sha256(text)", "its hash in hex"},
    {"sha256_file", b_sha256_file, "sha256_file(path)", "a file's hash in hex"},
    {"now", b_now, "now()", "seconds since 1970"},
    {"date", b_date, "date(seconds?, format?, utc?)",
     "a moment (now when nil) as text by strftime's format (\"%Y-%m-%d %H:%M:%S\" when nil; %B the month's name, %A the day's, %j the day of the year): local time, or UTC with utc true"},
    {"platform", b_platform, "platform()", "windows, macos or linux"},
    {"null_path", b_null_path, "null_path()",
     "the empty file to name in a program's argument: NUL on Windows, /dev/null elsewhere (a redirection takes /dev/null everywhere)"},
    {"arch", b_arch, "arch()", "x64 or arm64"},
    {"alive", b_alive, "h.alive()", "whether a spawn $ ... still runs"},
    {"output", b_output, "h.output()",
     "what a spawn $ ... has printed so far, standard output then standard error"},
    {"expect", b_expect, "h.expect(pattern, seconds?)",
     "waits until a spawn $ ... has printed a line matching the regular expression (30 s unless given); the match as [whole, group 1, ...]; an error with its last lines when it ends or the time runs out first"},
    {"wait", b_wait, "h.wait(seconds?)",
     "waits for a spawn $ ... to end; what $ gives (ok, code, out, err, why, killed); an error only when it still runs after the seconds given"},
    {"kill", b_kill, "h.kill()",
     "ends a spawn $ ... and all it started (TERM, then KILL after 2 s; its job on Windows) and gives what wait gives"},
    {"make", b_make, "make(outputs, inputs, key, f, quiet?)",
     "runs f only when an output is missing or what they are made from (the inputs' contents, "
     "folders whole, and key) changed since they were last made; true when it ran, false when it "
     "kept them (said in a line unless quiet is true); ZERK_FRESH=1 makes all again"},
    {"fresh", b_fresh, "fresh(outputs, inputs, key?)",
     "whether the outputs are up to date with the inputs and key, as make would judge"},
    {"stamp", b_stamp, "stamp(outputs, inputs, key?)",
     "records that the outputs are up to date, after making them by hand"},
    {"listen", b_listen, "listen(port?, host?, {tls: ...}?)",
     "a listening socket on 127.0.0.1 (port 0, the default: one the system picks; .port says which); with the options, TLS"},
    {"accept", b_accept, "srv.accept(seconds?)",
     "the next connection, or nil when none came in time"},
    {"serve", b_serve, "srv.serve(f, workers?, count?)",
     "each connection given to f(conn) in a worker Zerk of its own (8 at once); count: stop after that many; a handler that fails is reported, the rest go on"},
    {"connect", b_connect, "connect(host, port, seconds?, {tls: true, pin, ca, name}?)",
     "a connection to a server (tried again until it answers, 10 s unless given); with the options, TLS from the start"},
    {"read_line", b_read_line, "c.read_line(seconds?)",
     "the next line without its line end; nil at the end; an error when none comes in time (30 s)"},
    {"read", b_read, "c.read(n, seconds?)",
     "exactly n bytes; an error when the connection ends first"},
    {"read_all", b_read_all, "c.read_all(seconds?)",
     "everything until the other side closes (a file from open_file: the rest of it)"},
    {"write", b_write, "c.write(text)",
     "sends it all (a secret too); to a file from open_file, writes it there"},
    {"open_file", b_open_file, "open_file(path, mode)",
     "a file kept open: mode \"r\", \"w\" (from empty) or \"a\" (at the end); f.write(text), f.read_all(), f.close()"},
    {"ready", b_ready, "c.ready(seconds?)",
     "whether something can be read now or within the seconds, or the other side closed"},
    {"hmac_sha256", b_hmac_sha256, "hmac_sha256(key, message, raw?)",
     "the HMAC-SHA256 in hex, or with raw true as its 32 bytes (the next step of a signing chain such as AWS SigV4); a secret key gives a secret"},
    {"md5", b_md5, "md5(text)", "the MD5 in hex (to check what a server says, never for security)"},
    {"md5_file", b_md5_file, "md5_file(path)", "a file's MD5 in hex (an S3 ETag)"},
    {"serve_http", b_serve_http, "srv.serve_http(handle, workers?, count?)",
     "each HTTP request to handle(req) in a worker Zerk: req has method, path, query, headers, body, peer; handle returns a text or {status, body, json, headers}; count: connections"},
    {"http", b_http, "http(method, url, {body, json, headers, timeout}?)",
     "an HTTP request (WinHTTP; libcurl elsewhere): {status, ok, body, headers}, and error when there was no answer; headers: the answer's, names in lower case, set-cookie a list"},
    {"tls_test_cert", b_tls_test_cert, "tls_test_cert(names?)",
     "a self-signed TLS certificate for localhost, 127.0.0.1 and ::1 (and the names) for test servers: .fingerprint for a client's pin, .cert_pem; use with listen(port, host, {tls: id})"},
    {"start_tls", b_start_tls, "c.start_tls(id | {pin: ...})",
     "STARTTLS: the connection becomes TLS from here, as the server (an identity) or the client (true, or {pin, name})"},
    {"close", b_close, "c.close()", "closes a connection, a listener or a file from open_file"},
    {"$run", b_run, "", ""},
    {"$word", b_word, "", ""},
    {"$fail", b_fail, "", ""},
    {"$on", b_on, "", ""},
    {"$wait_for", b_wait_for, "", ""},
};

// Pairs a name that other languages use with what Zerk has for it. The right side is text to show
// or look up, not a row number, and the last two entries hold a piece of syntax there, so a lookup
// of it in builtin_table can fail. The names on the left have no row of their own above, unlike
// "filter", which shares the handler of "where". k_alias_count must match the number of pairs,
// since an entry short would leave an empty pair at the end.
const Alias alias_table[k_alias_count] = {
    {"select", "where"},
    {"includes", "contains"},
    {"has_key", "has"},
    {"startswith", "starts_with"},
    {"endswith", "ends_with"},
    {"strip", "trim"},
    {"lstrip", "trim_start"},
    {"rstrip", "trim_end"},
    {"substring", "slice"},
    {"substr", "slice"},
    {"length", "len"},
    {"size", "len"},
    {"append", "push"},
    {"indexOf", "index_of"},
    {"lastIndexOf", "rfind"},
    {"sorted", "sort"},
    {"reversed", "reverse"},
    {"toUpperCase", "upper"},
    {"toLowerCase", "lower"},
    {"foreach", "map"},
    {"each", "map"},
    {"fold", "reduce"},
    {"every", "all"},
    {"some", "any"},
    {"replaceAll", "replace"},
    {"setdefault", "get"},
    {"sprintf", "\"{...}\" in a text"},
    {"format", "\"{...}\" in a text"},
};

// Gives the row of a built-in by its exact, case-sensitive name, or -1. Row 0 is a real answer
// ("print"), so a caller must compare with -1 and not treat the result as true or false. "len"
// gives 1, "Len" gives -1. Names from alias_table are not followed here: "strip" gives -1 although
// "trim" exists.
int find_builtin(std::string_view name) {
    // The scan goes from the top and stops at the first match, so if two rows had the same name
    // the later one could not be reached by name. The rows need no sorting; they can stay grouped
    // by subject.
    for (int i = 0; i < k_builtin_count; ++i)
        if (name == builtin_table[i].name) return i;
    // Not a valid row: it has to be caught before the result indexes builtin_table or goes to
    // builtin_arity, neither of which tests it.
    return -1;
}

namespace {

// The six ASCII blanks, compared byte by byte. Unlike std::isspace this doesn't depend on the
// locale and takes a negative char, as a byte of a UTF-8 letter can be, without undefined
// behaviour.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Narrows the view from both ends and copies nothing, so the result is good only as long as the
// text behind s. A piece made of blanks alone comes back empty, which is how alternative_arity
// tells "f( )" from a list with one parameter. Emptiness is tested before front() and back(),
// which may not be called on an empty view.
std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// Adds one parameter, already trimmed, to the running limits. A plain name raises both, a name
// ending in "?" raises only the most, and one ending in "..." removes the upper limit. For
// "split(text, sep?, count?)" the pair of least and most goes 1 and 1, then 1 and 2, then 1 and 3.
void count_param(std::string_view p, Arity& a) {
    // The length test has to come first: with a shorter piece such as "x", size() - 3 would wrap
    // around to a huge position and substr would throw std::out_of_range.
    if (p.size() >= 3 && p.substr(p.size() - 3) == "...") {
        // In an Arity, -1 as the most means no upper limit. The least stays as it was, so a "..."
        // parameter may be given no values at all: "print(values...)" accepts 0 or more, and
        // "merge(map, map...)" accepts 1 or more because of its first parameter.
        a.most = -1;
        return;
    }
    // Once the limit is gone it must stay gone; counting on from -1 would give 0 and turn "no
    // limit" into "no values".
    if (a.most != -1) ++a.most;
    // An empty piece, as between two commas, counts as a required value; the test for it also
    // keeps back() from being called on an empty view. The "?" must be the very last character, so
    // "{args, cwd, icon, description}?" is optional as a whole, whatever stands inside the braces.
    if (p.empty() || p.back() != '?') ++a.least;
}

// One alternative such as "find(text, part, from?)"; false when it has no "(".
bool alternative_arity(std::string_view alt, Arity& a) {
    // The first parenthesis ends the name. Its position is used twice: the parameters start after
    // it, and the part before it is searched for a receiver's dot at the end.
    size_t open = alt.find('(');
    // Leaves `a` untouched, so the caller may read it only after a true result.
    if (open == std::string_view::npos) return false;
    // Starts from nothing, so limits left from an earlier alternative can't leak into this one.
    a = {0, 0};
    // Counts the brackets open inside the parameter list; the outer parenthesis is not counted, so
    // 0 means between parameters.
    int depth = 0;
    // Where the current parameter starts. It moves on only at a comma of the outer level, so it
    // always marks the first character not yet counted.
    size_t piece = open + 1;
    // One pass cuts the list at its own commas. In "shortcut(path, target, {args, cwd, icon,
    // description}?)" the two outer commas close "path" and "target", the three inside the braces
    // are passed over at depth 1, and the closing parenthesis ends the third piece: 2 to 3 values,
    // not 6.
    for (size_t i = open + 1; i < alt.size(); ++i) {
        char c = alt[i];
        // The three kinds of bracket share one counter and are not matched by kind, so a signature
        // has to be well nested for the depth to come back to 0.
        if (c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            --depth;
        } else if (c == ')') {
            // A parenthesis that closes a nested one belongs to the parameter's text; only the one
            // met at depth 0 ends the list.
            if (depth > 0) {
                --depth;
                continue;
            }
            // The last parameter has no comma after it, so it is counted here. A signature without
            // its closing parenthesis would lose this one.
            std::string_view last = trim_blanks(alt.substr(piece, i - piece));
            // "args()" has nothing between its parentheses and must stay at 0 values; without this
            // test the empty piece would count as one required value. In the same way a comma just
            // before the closing parenthesis adds nothing.
            if (!last.empty()) count_param(last, a);
            // Whatever follows the closing parenthesis is not read.
            break;
        } else if (c == ',' && depth == 0) {
            // A comma inside brackets separates the keys of an options map or the items of a list,
            // not values of the call, so only those at depth 0 count. Trimming first matters
            // because the endings "?" and "..." are looked for at the very end of the piece.
            count_param(trim_blanks(alt.substr(piece, i - piece)), a);
            // Steps over the comma; the blank after it is left for trim_blanks.
            piece = i + 1;
        }
    }
    // A dot before the parenthesis means the signature is written as a method, and the value
    // before the dot is counted as one more. "h.wait(seconds?)" has 0 to 1 in its parentheses and
    // so takes 1 to 2. The search stops at the parenthesis so that the dots of "values..." or
    // "{tls: ...}" aren't taken for a receiver.
    if (alt.substr(0, open).find('.') != std::string_view::npos) {
        ++a.least;
        // The same guard as in count_param: a method with a "..." parameter keeps its missing
        // limit while its least still rises by one.
        if (a.most != -1) ++a.most;
    }
    return true;
}

} // namespace

// Works out the limits for a whole signature, which may hold several forms joined by " or ". The
// result is one range that covers them all: "range(n) or range(from, to)" gives 1 to 1 and 2 to 2,
// joined into 1 to 2. A gap between forms is lost this way: forms of 1 and 3 values would also let
// 2 through, and the handler would have to refuse it.
Arity signature_arity(std::string_view sig) {
    Arity row{0, 0};
    // Tells "no form read yet" from a real 0 to 0. Without it the zeros in row would join the
    // range, and a form needing 3 values would come out as 0 to 3.
    bool any = false;
    for (;;) {
        // The search doesn't look at brackets, so the words " or " with their blanks must not be
        // used inside a parameter list. When there is none, cut is npos and substr takes all that
        // is left.
        size_t cut = sig.find(" or ");
        std::string_view alt = sig.substr(0, cut);
        Arity a;
        // A part with no parenthesis is passed over and leaves the range as it is, so plain words
        // beside a form do no harm to the count.
        if (alternative_arity(alt, a)) {
            // The first form read sets the range; the later ones can only widen it.
            if (!any) {
                row = a;
            } else {
                // The form that needs the fewest values decides the lower end.
                if (a.least < row.least) row.least = a.least;
                // -1 is the largest limit in meaning but the smallest as a number, so it is tested
                // on both sides: a row already without a limit stays so, and a form without one
                // takes it away.
                if (row.most != -1 && (a.most == -1 || a.most > row.most)) row.most = a.most;
            }
            any = true;
        }
        // Has to come before the cut below: with npos, cut + 4 would wrap around to 3 and the loop
        // would go on with the wrong text.
        if (cut == std::string_view::npos) break;
        // 4 is the length of " or ", blanks included, so the next form starts at its name.
        sig.remove_prefix(cut + 4);
    }
    // With no form to read there is nothing to hold a call to, so any number of values is let
    // through. A signature that lost its opening parenthesis would end here too, and its count
    // would no longer be checked.
    if (!any) return {0, -1};
    return row;
}

// The row must be from 0 to k_builtin_count - 1; it isn't tested, so the -1 of find_builtin has to
// be dealt with before. The signature is read again on each call and nothing is kept, so the
// limits can't drift from the table.
Arity builtin_arity(int row) { return signature_arity(builtin_table[row].signature); }

// Tests the number of values given, n, against limits such as builtin_arity gives. For a
// method-style signature those limits include the value before the dot, so n must count it too. On
// false the error is already set in vm, and the caller has only to stop.
bool check_count(Vm* vm, const char* name, int n, int least, int most) {
    // The missing limit needs its own test, since n <= -1 holds for no real count and every call
    // would fail.
    if (n >= least && (most == -1 || n <= most)) return true;
    // Asked first so that -1 never reaches a message as if it were a number. For "merge" called
    // with nothing the text is "merge takes 1 or more values, 0 given".
    if (most == -1) set_err(vm, "%s takes %d or more values, %d given", {name, least, n});
    else if (least == most) set_err(vm, "%s takes %d values, %d given", {name, least, n});
    else set_err(vm, "%s takes %d to %d values, %d given", {name, least, most, n});
    return false;
}

namespace {

// "NAME needs WHAT here, not TYPE" unless `ok`.
bool need(Vm* vm, const char* name, Value v, bool ok, const char* what) {
    // The caller has already made the test; this only words the refusal. When it holds, vm is not
    // touched, so several checks can be chained and the first that fails leaves its message.
    if (ok) return true;
    // The values must stand in the order of the three %s: the built-in's name, what it wants, and
    // the kind it got. The last comes from a_type, asked only on this path.
    set_err(vm, "%s needs %s here, not %s", {name, what, a_type(v)});
    return false;
}

} // namespace

// The first of five checks that differ only in the test and the words for it. Each looks at the
// value and converts nothing, so a handler that wants to accept other kinds must convert before it
// asks. `name` goes into the message, so it should be the name the script's writer would
// recognize.
bool need_text(Vm* vm, const char* name, Value v) {
    return need(vm, name, v, is_text(v), "a text");
}
// For built-ins that work with a number of either sort; use need_whole where a count or a position
// is meant, as its test is is_int and not is_number.
bool need_number(Vm* vm, const char* name, Value v) {
    return need(vm, name, v, is_number(v), "a number");
}
// Tests the kind of the value and not its range: a negative or very large whole number passes, and
// a handler with limits has to check them itself.
bool need_whole(Vm* vm, const char* name, Value v) {
    return need(vm, name, v, is_int(v), "a whole number");
}
// Looks at the list alone and not at its items, so a handler that needs numbers or texts in it
// must check each one as it goes.
bool need_list(Vm* vm, const char* name, Value v) {
    return need(vm, name, v, is_list(v), "a list");
}
// Says only that the value can be called. How many values the function takes isn't looked at here.
bool need_function(Vm* vm, const char* name, Value v) {
    return need(vm, name, v, is_function(v), "a function");
}

} // namespace zerk_core
