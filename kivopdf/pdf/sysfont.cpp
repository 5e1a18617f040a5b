// Font files from disk: regular files only, size-capped, opened without blocking.
#include "kivopdf/pdf/sysfont.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kivopdf/pdf/font_embed.h"
#include "kivopdf/pdf/truetype.h"

namespace pdf {

const char* font_file_error_text(Font_File_Error e) {
    switch (e) {
    case Font_File_Error::Not_Found: return "font file not found or not readable";
    case Font_File_Error::Not_Regular: return "not a regular file";
    case Font_File_Error::Too_Large: return "font file too large";
    case Font_File_Error::Read_Failed: return "font file could not be read";
    }
    return "font file error";
}

base::Result<std::vector<uint8_t>, Font_File_Error> font_file_read(const std::string& path,
                                                                   size_t max_bytes) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return base::err(Font_File_Error::Not_Found);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return base::err(Font_File_Error::Read_Failed);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return base::err(Font_File_Error::Not_Regular);
    }
    if ((uint64_t)st.st_size > max_bytes) {
        ::close(fd);
        return base::err(Font_File_Error::Too_Large);
    }
    std::vector<uint8_t> out((size_t)st.st_size);
    size_t got = 0;
    while (got < out.size()) {
        ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return base::err(Font_File_Error::Read_Failed);
        }
        if (n == 0) break; // shrank while being read: keep what is there
        got += (size_t)n;
    }
    ::close(fd);
    out.resize(got);
    return out;
}

bool font_file_mappable(uid_t owner, mode_t mode) {
    return S_ISREG(mode) && owner == 0 && !(mode & (S_IWGRP | S_IWOTH));
}

base::Result<Font_Map, Font_File_Error> font_file_map(const std::string& path, size_t max_bytes) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return base::err(Font_File_Error::Not_Found);
    struct stat st;
    Font_File_Error bad = Font_File_Error::Read_Failed;
    bool ok = ::fstat(fd, &st) == 0;
    if (ok && !S_ISREG(st.st_mode)) ok = false, bad = Font_File_Error::Not_Regular;
    if (ok && uint64_t(st.st_size) > max_bytes) ok = false, bad = Font_File_Error::Too_Large;
    Font_Map m;
    if (ok && st.st_size > 0 && font_file_mappable(st.st_uid, st.st_mode)) {
        void* p = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (p == MAP_FAILED) ok = false;
        else m = {static_cast<const uint8_t*>(p), size_t(st.st_size), size_t(st.st_size)};
    } else if (ok && st.st_size > 0) {
        // A copy in anonymous pages, so that the file shrinking later cannot fault a reader.
        size_t cap = size_t(st.st_size);
        void* p = ::mmap(nullptr, cap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) ok = false;
        size_t got = 0;
        while (ok && got < cap) {
            ssize_t n = ::read(fd, static_cast<uint8_t*>(p) + got, cap - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) ok = false;
            if (n <= 0) break; // shrank while being read: keep what is there
            got += size_t(n);
        }
        if (ok && got > 0 && ::mprotect(p, cap, PROT_READ) == 0) {
            m = {static_cast<const uint8_t*>(p), got, cap};
        } else if (p != MAP_FAILED) {
            ::munmap(p, cap);
            ok = ok && got == 0;
        }
    }
    ::close(fd);
    if (!ok) return base::err(bad);
    return m;
}

void font_file_unmap(Font_Map& m) {
    if (m.data) ::munmap(const_cast<uint8_t*>(m.data), m.mapped_size);
    m = {};
}

std::vector<std::string> font_dirs() {
    std::vector<std::string> dirs = {"/usr/share/fonts", "/usr/local/share/fonts"};
    const char* home = std::getenv("HOME");
    if (home && *home) {
        dirs.push_back(std::string(home) + "/.local/share/fonts");
        dirs.push_back(std::string(home) + "/.fonts");
    }
    // The working folder is never one: a font file lying in whatever folder the program was
    // started from would be read and could stand in for the interface's own faces.
    return dirs;
}

namespace {

std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

struct Fallback_State {
    std::mutex lock;
    bool scanned = false;
    std::unordered_map<std::string, std::string> index;
    bool tried[15] = {};
    const TT_Font* fonts[15] = {};
    std::vector<std::unique_ptr<std::vector<uint8_t>>> bytes; // what the parsed fonts refer to
};

} // namespace

void scan_dir(const std::string& folder, int depth,
              std::unordered_map<std::string, std::string>& index) {
    // The face list's own walk (same depth, same file kinds), indexed by lower-case file name.
    std::vector<std::string> files;
    face_scan_dir(folder, depth, files);
    for (std::string& path : files)
        index.emplace(lower_ascii(path.substr(path.rfind('/') + 1)), path);
}

const std::vector<const char*>& fallback_candidates(Fallback_Style style) {
    static const std::vector<const char*> table[15] = {
        {"liberationsans-regular.ttf", "arial.ttf", "helvetica.ttc", "dejavusans.ttf",
         "freesans.ttf", "notosans-regular.ttf"},
        {"liberationsans-bold.ttf", "arialbd.ttf", "dejavusans-bold.ttf", "freesansbold.ttf"},
        {"liberationsans-italic.ttf", "ariali.ttf", "dejavusans-oblique.ttf",
         "freesansoblique.ttf"},
        {"liberationsans-bolditalic.ttf", "arialbi.ttf", "dejavusans-boldoblique.ttf",
         "freesansboldoblique.ttf"},
        {"liberationserif-regular.ttf", "times.ttf", "times new roman.ttf", "dejavuserif.ttf",
         "freeserif.ttf"},
        {"liberationserif-bold.ttf", "timesbd.ttf", "dejavuserif-bold.ttf", "freeserifbold.ttf"},
        {"liberationserif-italic.ttf", "timesi.ttf", "dejavuserif-italic.ttf",
         "freeserifitalic.ttf"},
        {"liberationserif-bolditalic.ttf", "timesbi.ttf", "dejavuserif-bolditalic.ttf",
         "freeserifbolditalic.ttf"},
        {"liberationmono-regular.ttf", "cour.ttf", "courier new.ttf", "dejavusansmono.ttf",
         "freemono.ttf"},
        {"liberationmono-bold.ttf", "courbd.ttf", "dejavusansmono-bold.ttf", "freemonobold.ttf"},
        {"liberationmono-italic.ttf", "couri.ttf", "dejavusansmono-oblique.ttf",
         "freemonooblique.ttf"},
        {"liberationmono-bolditalic.ttf", "courbi.ttf", "dejavusansmono-boldoblique.ttf",
         "freemonoboldoblique.ttf"},
        {"dejavusans.ttf", "symbol.ttf", "freeserif.ttf", "opensymbol.ttf",
         "liberationsans-regular.ttf", "arial.ttf"},
        {"dejavusans.ttf", "wingding.ttf", "freeserif.ttf", "opensymbol.ttf"},
        {"notosanscjk-regular.ttc", "notosanscjksc-regular.otf", "droidsansfallbackfull.ttf",
         "wqy-microhei.ttc", "wqy-zenhei.ttc", "msyh.ttc", "msgothic.ttc", "simsun.ttc",
         "fonts-japanese-gothic.ttf", "arialuni.ttf"},
    };
    return table[size_t(style) % 15];
}

const TT_Font* fallback_font(Fallback_Style style) {
    static Fallback_State* st = new Fallback_State; // fonts live for the process
    size_t s = size_t(style);
    if (s > 14) return nullptr; // not a style: no font, as for a style with none installed
    std::unique_lock<std::mutex> hold(st->lock);
    if (!st->scanned) {
        st->scanned = true;
        for (const std::string& d : font_dirs()) scan_dir(d, 0, st->index);
    }
    if (st->tried[s]) return st->fonts[s];
    st->tried[s] = true;
    for (const char* name : fallback_candidates(style)) {
        auto it = st->index.find(name);
        if (it == st->index.end()) continue;
        auto bytes = font_file_read(it->second);
        if (!bytes) continue;
        auto kept = std::make_unique<std::vector<uint8_t>>(std::move(*bytes));
        auto tt = tt_parse(*kept);
        if (tt) {
            st->bytes.push_back(std::move(kept));
            st->fonts[s] = *tt;
            return *tt;
        }
    }
    Fallback_Style base;
    if (s == 0 || s == 4 || s == 8) return nullptr;
    if (s >= 5 && s <= 7) base = Fallback_Style::Serif;
    else if (s >= 9 && s <= 11) base = Fallback_Style::Mono;
    else base = Fallback_Style::Sans;
    hold.unlock();
    const TT_Font* f = fallback_font(base);
    hold.lock();
    st->fonts[s] = f;
    return f;
}

} // namespace pdf
