// Account lookups for a program that carries its C library inside it: the C library's own
// lookups can read only the account files there, as every other source the system's name
// service lists lives in a shared library such a program cannot load; those are asked of the
// system's getent program instead. Entry points: nss_beyond_files, getent_passwd, getent_group.
// Covered by tools/sh/test/accounts_test.cpp.
#pragma once

#include <cstddef>
#include <grp.h>
#include <pwd.h>
#include <string_view>

namespace kivosh {

// Whether `conf` (the text of /etc/nsswitch.conf) names, for the database `db` ("passwd",
// "group"), a source besides the account files; without a line for it, only the files are read.
bool nss_beyond_files(std::string_view conf, std::string_view db);

// The entry getent prints for `key` (a name or a number), parsed into `pw` or `gr` with its text
// in `buf`, as the C library's reentrant lookups fill them: 0 with *result set when found, 0 with
// *result null when getent finds nothing (or cannot run), ERANGE when `buf` is too small.
int getent_passwd(const char* key, passwd* pw, char* buf, size_t len, passwd** result);
int getent_group(const char* key, group* gr, char* buf, size_t len, group** result);

} // namespace kivosh
