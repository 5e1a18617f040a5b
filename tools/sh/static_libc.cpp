// What kivosh needs of its own when it is linked with the C library and every other library
// inside it (the release and bench builds; see CMakeLists.txt): such a program starts with no
// dynamic loader and no shared library to map, but cannot load one later either. The account
// lookups read the account files and ask getent for the rest, and the host lookups use the
// files and DNS, so the name service never loads a source from a shared library (which brings
// a second C library into the process and crashed it); ksh arithmetic's math functions come
// from the static math library (tools/sh/ksharith.cpp); the two SHA-256 users (bench's file
// names, the crash report's proof of work) take the control port's digest instead of libcrypto,
// whose static copy added 90 page faults of pointer tables to relocate at every start; a library
// a command opens is answered from its static copy.
// Covered by tools/sh/test/accounts_test.cpp (the getent side; this file is only in those builds).
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <new>
#include <nss.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "ctl/sha256.h"
#include "tools/sh/accounts.h"

extern "C" {
int __real_getpwnam_r(const char*, passwd*, char*, size_t, passwd**);
int __real_getpwuid_r(uid_t, passwd*, char*, size_t, passwd**);
int __real_getgrnam_r(const char*, group*, char*, size_t, group**);
int __real_getgrgid_r(gid_t, group*, char*, size_t, group**);
int __real_getaddrinfo(const char*, const char*, const addrinfo*, addrinfo**);
hostent* __real_gethostbyname(const char*);
}

namespace {

bool g_passwd_beyond_files = false;
bool g_group_beyond_files = false;

// Done at the first lookup, not at start: the name service reads only the sources built into
// the C library, and the system's configuration says whether getent has more to find.
void files_only() {
    static std::once_flag once;
    std::call_once(once, [] {
        __nss_configure_lookup("passwd", "files");
        __nss_configure_lookup("group", "files");
        __nss_configure_lookup("hosts", "files dns");
        __nss_configure_lookup("services", "files");
        __nss_configure_lookup("protocols", "files");
        std::string conf;
        if (int fd = open("/etc/nsswitch.conf", O_RDONLY | O_CLOEXEC); fd >= 0) {
            char chunk[4096];
            for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) conf.append(chunk, size_t(n));
            close(fd);
        }
        g_passwd_beyond_files = kivosh::nss_beyond_files(conf, "passwd");
        g_group_beyond_files = kivosh::nss_beyond_files(conf, "group");
    });
}

std::string decimal(unsigned long id) { return std::to_string(id); }

} // namespace

extern "C" int __wrap_getpwnam_r(const char* name, passwd* pw, char* buf, size_t len,
                                 passwd** result) {
    files_only();
    int rc = __real_getpwnam_r(name, pw, buf, len, result);
    if (rc != ERANGE && !*result && g_passwd_beyond_files)
        rc = kivosh::getent_passwd(name, pw, buf, len, result);
    return rc;
}

extern "C" int __wrap_getpwuid_r(uid_t uid, passwd* pw, char* buf, size_t len, passwd** result) {
    files_only();
    int rc = __real_getpwuid_r(uid, pw, buf, len, result);
    if (rc != ERANGE && !*result && g_passwd_beyond_files)
        rc = kivosh::getent_passwd(decimal(uid).c_str(), pw, buf, len, result);
    return rc;
}

extern "C" int __wrap_getgrnam_r(const char* name, group* gr, char* buf, size_t len,
                                 group** result) {
    files_only();
    int rc = __real_getgrnam_r(name, gr, buf, len, result);
    if (rc != ERANGE && !*result && g_group_beyond_files)
        rc = kivosh::getent_group(name, gr, buf, len, result);
    return rc;
}

extern "C" int __wrap_getgrgid_r(gid_t gid, group* gr, char* buf, size_t len, group** result) {
    files_only();
    int rc = __real_getgrgid_r(gid, gr, buf, len, result);
    if (rc != ERANGE && !*result && g_group_beyond_files)
        rc = kivosh::getent_group(decimal(gid).c_str(), gr, buf, len, result);
    return rc;
}

// The one-entry form, in storage of its own that the next call overwrites, as the C library's.
extern "C" passwd* __wrap_getpwuid(uid_t uid) {
    static passwd pw;
    static std::vector<char> buf(1024);
    for (;;) {
        passwd* found = nullptr;
        const int rc = __wrap_getpwuid_r(uid, &pw, buf.data(), buf.size(), &found);
        if (rc == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        if (rc != 0) errno = rc;
        return found;
    }
}

extern "C" int __wrap_getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                                  addrinfo** res) {
    files_only();
    return __real_getaddrinfo(node, service, hints, res);
}

extern "C" hostent* __wrap_gethostbyname(const char* name) {
    files_only();
    return __real_gethostbyname(name);
}

// SHA-256 through libcrypto's one-call and digest-context forms, over the control port's digest.
// A context keeps the bytes given so far (the proof of work's are a ticket and a counter).
namespace {
struct Digest_Context {
    std::string bytes;
};
const char g_sha256_marker = 0;
Digest_Context* context(EVP_MD_CTX* c) { return reinterpret_cast<Digest_Context*>(c); }
} // namespace

extern "C" unsigned char* __wrap_SHA256(const unsigned char* data, size_t n, unsigned char* md) {
    static unsigned char own[32];
    if (!md) md = own;
    const auto digest = ctl::sha256({reinterpret_cast<const char*>(data), n});
    std::memcpy(md, digest.data(), digest.size());
    return md;
}

extern "C" EVP_MD_CTX* __wrap_EVP_MD_CTX_new() {
    return reinterpret_cast<EVP_MD_CTX*>(new (std::nothrow) Digest_Context);
}

extern "C" void __wrap_EVP_MD_CTX_free(EVP_MD_CTX* c) { delete context(c); }

extern "C" const EVP_MD* __wrap_EVP_sha256() {
    return reinterpret_cast<const EVP_MD*>(&g_sha256_marker);
}

extern "C" int __wrap_EVP_DigestInit_ex(EVP_MD_CTX* c, const EVP_MD* type, ENGINE*) {
    if (!c || type != __wrap_EVP_sha256()) return 0;
    context(c)->bytes.clear();
    return 1;
}

extern "C" int __wrap_EVP_DigestUpdate(EVP_MD_CTX* c, const void* d, size_t n) {
    if (!c) return 0;
    context(c)->bytes.append(static_cast<const char*>(d), n);
    return 1;
}

extern "C" int __wrap_EVP_MD_CTX_copy_ex(EVP_MD_CTX* out, const EVP_MD_CTX* in) {
    if (!out || !in) return 0;
    context(out)->bytes = reinterpret_cast<const Digest_Context*>(in)->bytes;
    return 1;
}

extern "C" int __wrap_EVP_DigestFinal_ex(EVP_MD_CTX* c, unsigned char* md, unsigned int* n) {
    if (!c) return 0;
    const auto digest = ctl::sha256(context(c)->bytes);
    std::memcpy(md, digest.data(), digest.size());
    if (n) *n = unsigned(digest.size());
    return 1;
}

// Loading a shared library would bring a second C library into the process. The one library a
// command opens (sort's random order takes libcrypto's MD5) is answered from its static copy:
// its MD5 functions only, which need nothing else of it.
extern "C" {
int MD5_Init(void*);
int MD5_Update(void*, const void*, size_t);
int MD5_Final(unsigned char*, void*);
}

// MD5_Final wipes its context with this; libcrypto's own sits in the object of its processor
// probe, which would then run at every start.
extern "C" void OPENSSL_cleanse(void* p, size_t n) { explicit_bzero(p, n); }

namespace {
const char g_crypto_handle = 0;
} // namespace

extern "C" void* __wrap_dlopen(const char* file, int) {
    if (file && std::strcmp(file, "libcrypto.so.3") == 0)
        return const_cast<char*>(&g_crypto_handle);
    return nullptr;
}

extern "C" void* __wrap_dlsym(void* handle, const char* name) {
    if (handle != &g_crypto_handle || !name) return nullptr;
    if (std::strcmp(name, "MD5_Init") == 0) return reinterpret_cast<void*>(&MD5_Init);
    if (std::strcmp(name, "MD5_Update") == 0) return reinterpret_cast<void*>(&MD5_Update);
    if (std::strcmp(name, "MD5_Final") == 0) return reinterpret_cast<void*>(&MD5_Final);
    return nullptr;
}

// The C++ runtime's last words on an exception nobody caught print the type's name as the
// compiler wrote it: the program carries no demangler.
extern "C" char* __wrap___cxa_demangle(const char*, char*, size_t*, int* status) {
    if (status) *status = -2;
    return nullptr;
}
