// The handlers of the built-in table's rows, one declaration each, grouped by the file that
// defines them. Every handler follows the contract of Builtin_Fn (builtins.h).
#pragma once

#include "tools/zerk/core/value.h"
#include "tools/zerk/core/vm.h"

namespace zerk_core {

// write.cpp: printing and the text form.
Value b_print(Vm* vm, Value* args, int n);
// All handlers share one type, so the compiler can't notice a table row that names the wrong one:
// with b_print and b_eprint swapped between two rows the program still builds, and only running it
// shows the mistake.
Value b_eprint(Vm* vm, Value* args, int n);
// When the parameters are changed in the .cpp file but not here, C++ takes the two for overloads.
// The declaration below is then left without a definition, which shows up at link time where the
// handler is used, not when that file is compiled.
Value b_str(Vm* vm, Value* args, int n);

// text.cpp: texts and the few that also take lists.
Value b_len(Vm* vm, Value* args, int n);
// args carries no length of its own; n alone says how many values may be read. b_open_file shows
// the order to keep: check_count first, then need_text on the arguments, and only then the work.
Value b_byte_len(Vm* vm, Value* args, int n);
// Easy to mix up with b_read_bytes, listed under builtins_files.cpp, and b_read_file_bytes, listed
// under builtins_encode.cpp.
Value b_bytes(Vm* vm, Value* args, int n);
Value b_chars(Vm* vm, Value* args, int n);
Value b_find(Vm* vm, Value* args, int n);
Value b_rfind(Vm* vm, Value* args, int n);
Value b_index_of(Vm* vm, Value* args, int n);
Value b_contains(Vm* vm, Value* args, int n);
Value b_starts_with(Vm* vm, Value* args, int n);
Value b_ends_with(Vm* vm, Value* args, int n);
Value b_count(Vm* vm, Value* args, int n);
Value b_split(Vm* vm, Value* args, int n);
Value b_lines(Vm* vm, Value* args, int n);
Value b_join(Vm* vm, Value* args, int n);
Value b_replace(Vm* vm, Value* args, int n);
Value b_repeat(Vm* vm, Value* args, int n);
Value b_trim(Vm* vm, Value* args, int n);
Value b_trim_start(Vm* vm, Value* args, int n);
Value b_trim_end(Vm* vm, Value* args, int n);
Value b_pad_start(Vm* vm, Value* args, int n);
Value b_pad_end(Vm* vm, Value* args, int n);
Value b_slice(Vm* vm, Value* args, int n);
Value b_upper(Vm* vm, Value* args, int n);
Value b_lower(Vm* vm, Value* args, int n);
Value b_reverse(Vm* vm, Value* args, int n);
Value b_ord(Vm* vm, Value* args, int n);
Value b_chr(Vm* vm, Value* args, int n);
Value b_graphemes(Vm* vm, Value* args, int n);
Value b_width(Vm* vm, Value* args, int n);

// env.cpp: the environment, arguments, exit, sleep and waiting, fail.
Value b_env(Vm* vm, Value* args, int n);
Value b_set_env(Vm* vm, Value* args, int n);
Value b_unset_env(Vm* vm, Value* args, int n);
Value b_env_all(Vm* vm, Value* args, int n);
Value b_env_list(Vm* vm, Value* args, int n);
Value b_set_env_list(Vm* vm, Value* args, int n);
Value b_args(Vm* vm, Value* args, int n);
Value b_script_path(Vm* vm, Value* args, int n);
Value b_zerk_path(Vm* vm, Value* args, int n);
Value b_stdin_text(Vm* vm, Value* args, int n);
// exit and sleep are also C and POSIX functions. The b_ prefix keeps the handlers apart from them,
// so a plain call inside zerk_core still reaches the system's function.
Value b_exit(Vm* vm, Value* args, int n);
Value b_sleep(Vm* vm, Value* args, int n);
// The waiting handlers are spread over three groups: this one, b_wait with the spawned commands,
// and b_wait_event and b_wait_for with the bus.
Value b_wait_until(Vm* vm, Value* args, int n);
Value b_fail(Vm* vm, Value* args, int n);

// builtins_lists.cpp: lists and maps, functions over lists, number conversions, type, min, max.
Value b_push(Vm* vm, Value* args, int n);
Value b_pop(Vm* vm, Value* args, int n);
Value b_keys(Vm* vm, Value* args, int n);
Value b_has(Vm* vm, Value* args, int n);
Value b_get(Vm* vm, Value* args, int n);
// One of three similar names with the same signature; b_remove_file stands with the files and
// b_remove_tree with the folder walks. Taking one for another compiles without a word.
Value b_remove(Vm* vm, Value* args, int n);
Value b_merge(Vm* vm, Value* args, int n);
Value b_map(Vm* vm, Value* args, int n);
Value b_where(Vm* vm, Value* args, int n);
Value b_reduce(Vm* vm, Value* args, int n);
Value b_any(Vm* vm, Value* args, int n);
Value b_all(Vm* vm, Value* args, int n);
Value b_sort(Vm* vm, Value* args, int n);
Value b_sum(Vm* vm, Value* args, int n);
Value b_flat(Vm* vm, Value* args, int n);
Value b_unique(Vm* vm, Value* args, int n);
Value b_range(Vm* vm, Value* args, int n);
// int and float are C++ keywords and can't name a function, so these two handlers need the prefix
// to exist at all.
Value b_int(Vm* vm, Value* args, int n);
Value b_float(Vm* vm, Value* args, int n);
Value b_type(Vm* vm, Value* args, int n);
Value b_min(Vm* vm, Value* args, int n);
Value b_max(Vm* vm, Value* args, int n);

// builtins_more.cpp: numbers.
Value b_abs(Vm* vm, Value* args, int n);
// A function named plain sqrt in this namespace would hide the global one of the C library from
// unqualified calls made here. The prefix avoids that for the whole group of math names.
Value b_sqrt(Vm* vm, Value* args, int n);
Value b_sin(Vm* vm, Value* args, int n);
Value b_cos(Vm* vm, Value* args, int n);
Value b_tan(Vm* vm, Value* args, int n);
Value b_asin(Vm* vm, Value* args, int n);
Value b_acos(Vm* vm, Value* args, int n);
Value b_atan(Vm* vm, Value* args, int n);
Value b_atan2(Vm* vm, Value* args, int n);
Value b_exp(Vm* vm, Value* args, int n);
Value b_log(Vm* vm, Value* args, int n);
Value b_log2(Vm* vm, Value* args, int n);
Value b_log10(Vm* vm, Value* args, int n);
Value b_pow(Vm* vm, Value* args, int n);
Value b_hypot(Vm* vm, Value* args, int n);
Value b_sign(Vm* vm, Value* args, int n);
Value b_clamp(Vm* vm, Value* args, int n);
Value b_pi(Vm* vm, Value* args, int n);
Value b_round(Vm* vm, Value* args, int n);
Value b_floor(Vm* vm, Value* args, int n);
Value b_ceil(Vm* vm, Value* args, int n);

// json.cpp
Value b_to_json(Vm* vm, Value* args, int n);
Value b_from_json(Vm* vm, Value* args, int n);

// regex.cpp: patterns.
Value b_re_test(Vm* vm, Value* args, int n);
Value b_re_match(Vm* vm, Value* args, int n);
Value b_re_find_all(Vm* vm, Value* args, int n);
Value b_re_replace(Vm* vm, Value* args, int n);
Value b_re_split(Vm* vm, Value* args, int n);

// builtins_encode.cpp: encodings, digests, dates and file reading.
Value b_base64_encode(Vm* vm, Value* args, int n);
Value b_svg_to_png(Vm* vm, Value* args, int n);
Value b_base64_decode(Vm* vm, Value* args, int n);
Value b_url_encode(Vm* vm, Value* args, int n);
Value b_url_decode(Vm* vm, Value* args, int n);
Value b_sh_quote(Vm* vm, Value* args, int n);
// The digests are split between two groups: b_md5, b_md5_file and b_hmac_sha256 are here, b_sha256
// and b_sha256_file are under builtins_files.cpp.
Value b_md5(Vm* vm, Value* args, int n);
Value b_md5_file(Vm* vm, Value* args, int n);
Value b_hmac_sha256(Vm* vm, Value* args, int n);
Value b_date(Vm* vm, Value* args, int n);
// Whole-file reading is listed here, while b_write_file and b_append_file are under
// builtins_files.cpp, so a change to how whole files are handled has to look at both groups.
Value b_read_file(Vm* vm, Value* args, int n);
Value b_read_file_bytes(Vm* vm, Value* args, int n);

// par.cpp
Value b_par(Vm* vm, Value* args, int n);

// run.cpp: commands.
Value b_run(Vm* vm, Value* args, int n);
Value b_word(Vm* vm, Value* args, int n);
Value b_command_timeout(Vm* vm, Value* args, int n);

// spawn.cpp: handles of spawned commands.
Value b_alive(Vm* vm, Value* args, int n);
Value b_output(Vm* vm, Value* args, int n);
Value b_expect(Vm* vm, Value* args, int n);
Value b_wait(Vm* vm, Value* args, int n);
Value b_kill(Vm* vm, Value* args, int n);

// secrets.cpp
Value b_secret(Vm* vm, Value* args, int n);
Value b_secret_env(Vm* vm, Value* args, int n);
Value b_secret_op(Vm* vm, Value* args, int n);
Value b_make(Vm* vm, Value* args, int n);
Value b_processes(Vm* vm, Value* args, int n);
Value b_start_as_user(Vm* vm, Value* args, int n);
Value b_wsl_path(Vm* vm, Value* args, int n);
Value b_win_path(Vm* vm, Value* args, int n);
Value b_fresh(Vm* vm, Value* args, int n);
Value b_stamp(Vm* vm, Value* args, int n);
Value b_secret_ask(Vm* vm, Value* args, int n);
Value b_reveal(Vm* vm, Value* args, int n);

// bus.cpp: events, jobs and locks on the bus.
Value b_emit(Vm* vm, Value* args, int n);
Value b_subscribe(Vm* vm, Value* args, int n);
Value b_next_event(Vm* vm, Value* args, int n);
Value b_unsubscribe(Vm* vm, Value* args, int n);
Value b_wait_event(Vm* vm, Value* args, int n);
Value b_on(Vm* vm, Value* args, int n);
Value b_wait_for(Vm* vm, Value* args, int n);
Value b_jobs(Vm* vm, Value* args, int n);
Value b_job_id(Vm* vm, Value* args, int n);
Value b_job_summary(Vm* vm, Value* args, int n);
Value b_job_issue(Vm* vm, Value* args, int n);
Value b_lock(Vm* vm, Value* args, int n);
Value b_unlock(Vm* vm, Value* args, int n);

// net.cpp: connections and listeners, plain or TLS, and the TLS options of scripts.
Value b_listen(Vm* vm, Value* args, int n);
Value b_accept(Vm* vm, Value* args, int n);
Value b_connect(Vm* vm, Value* args, int n);
Value b_read_line(Vm* vm, Value* args, int n);
// files_open.cpp has a file side for read_all, write and close, but none for this handler or
// b_read_line.
Value b_read(Vm* vm, Value* args, int n);
// For a "$file" handle the work is done by file_read_all, which reads from the file's current
// position to its end. A second call on the same handle therefore gives an empty text unless the
// file has grown.
Value b_read_all(Vm* vm, Value* args, int n);
// The file side, file_write, reads args[0] and args[1] without looking at n, so both must be known
// to be there before it is called. It returns nil on success and on failure alike; only the error
// set on the vm tells them apart.
Value b_write(Vm* vm, Value* args, int n);
Value b_ready(Vm* vm, Value* args, int n);
// The file side, file_close, keeps the record and marks it closed, so closing the same handle
// twice reports "this file is closed" the second time.
Value b_close(Vm* vm, Value* args, int n);
Value b_tls_test_cert(Vm* vm, Value* args, int n);
Value b_start_tls(Vm* vm, Value* args, int n);

// builtins_files.cpp: files, paths and the small system facts.
Value b_is_file(Vm* vm, Value* args, int n);
Value b_is_dir(Vm* vm, Value* args, int n);
Value b_exists(Vm* vm, Value* args, int n);
Value b_is_link(Vm* vm, Value* args, int n);
Value b_link_target(Vm* vm, Value* args, int n);
Value b_real_path(Vm* vm, Value* args, int n);
Value b_is_executable(Vm* vm, Value* args, int n);
Value b_file_size(Vm* vm, Value* args, int n);
Value b_modified(Vm* vm, Value* args, int n);
Value b_set_modified(Vm* vm, Value* args, int n);
Value b_chmod(Vm* vm, Value* args, int n);
Value b_mkdir(Vm* vm, Value* args, int n);
Value b_write_file(Vm* vm, Value* args, int n);
Value b_append_file(Vm* vm, Value* args, int n);
Value b_read_bytes(Vm* vm, Value* args, int n);
Value b_copy_file(Vm* vm, Value* args, int n);
Value b_move(Vm* vm, Value* args, int n);
Value b_remove_file(Vm* vm, Value* args, int n);
Value b_which(Vm* vm, Value* args, int n);
Value b_cwd(Vm* vm, Value* args, int n);
Value b_cd(Vm* vm, Value* args, int n);
Value b_basename(Vm* vm, Value* args, int n);
Value b_dirname(Vm* vm, Value* args, int n);
Value b_ext(Vm* vm, Value* args, int n);
Value b_join_path(Vm* vm, Value* args, int n);
Value b_abs_path(Vm* vm, Value* args, int n);
Value b_sha256(Vm* vm, Value* args, int n);
Value b_sha256_file(Vm* vm, Value* args, int n);
Value b_shortcut(Vm* vm, Value* args, int n);
Value b_user_env(Vm* vm, Value* args, int n);
Value b_set_user_env(Vm* vm, Value* args, int n);
Value b_pid(Vm* vm, Value* args, int n);
Value b_now(Vm* vm, Value* args, int n);
Value b_cores(Vm* vm, Value* args, int n);
Value b_platform(Vm* vm, Value* args, int n);
Value b_arch(Vm* vm, Value* args, int n);
Value b_null_path(Vm* vm, Value* args, int n);
Value b_is_admin(Vm* vm, Value* args, int n);
Value b_machine_env(Vm* vm, Value* args, int n);
Value b_set_machine_env(Vm* vm, Value* args, int n);
Value b_cert_find(Vm* vm, Value* args, int n);
Value b_cert_make(Vm* vm, Value* args, int n);
Value b_cert_export(Vm* vm, Value* args, int n);
Value b_cert_import(Vm* vm, Value* args, int n);
Value b_cert_remove(Vm* vm, Value* args, int n);

// files_open.cpp
Value b_open_file(Vm* vm, Value* args, int n);

// files_more.cpp: folder walks.
Value b_glob(Vm* vm, Value* args, int n);
Value b_list_dir(Vm* vm, Value* args, int n);
Value b_copy_tree(Vm* vm, Value* args, int n);
Value b_remove_tree(Vm* vm, Value* args, int n);
Value b_temp_dir(Vm* vm, Value* args, int n);

// serve.cpp: serve workers.
Value b_serve(Vm* vm, Value* args, int n);
// A new handler needs its declaration here, under the line of the file that defines it, as well as
// its table row. Without the declaration the row doesn't compile; without the definition the
// program doesn't link.
Value b_serve_http(Vm* vm, Value* args, int n);

// http_client.cpp
Value b_http(Vm* vm, Value* args, int n);

} // namespace zerk_core
