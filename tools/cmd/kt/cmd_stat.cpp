// stat: the status of files or of their file systems, in the fixed layout, the terse one, or a
// format of %-directives (with --printf also backslash escapes). Covered by
// tools/cmd/test/ls_test.cpp.
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/opt.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/text_io.h"
#include "tools/cmd/kt/ls/ls_text.h"
#include "tools/cmd/kt/table.h"

namespace kt {

namespace {

// The I/O block size shown when the system reports none.
constexpr int64_t Default_Io_Block = 4096;

// These ids are switched on in stat_main beside Opt_Help and Opt_Version, so none of them may
// equal either of those two.
enum Stat_Opt { Opt_Deref = 1, Opt_File_System, Opt_Cached, Opt_Format, Opt_Printf, Opt_Terse };

constexpr Opt_Spec stat_opts[] = {
    {'L', "dereference", Opt_Arg::None, Opt_Deref},
    {'f', "file-system", Opt_Arg::None, Opt_File_System},
    {0, "cached", Opt_Arg::Required, Opt_Cached},
    {'c', "format", Opt_Arg::Required, Opt_Format},
    {0, "printf", Opt_Arg::Required, Opt_Printf},
    {'t', "terse", Opt_Arg::None, Opt_Terse},
    {0, "help", Opt_Arg::None, Opt_Help},
    {0, "version", Opt_Arg::None, Opt_Version},
};

// Shown by --help and also handed to the command table by stat_cmd. The two directive lists mirror
// the switches in file_value and fs_value, so a conversion added there needs its line here. One
// letter can mean different things in the two modes: %a is the permission bits of a file but the
// free blocks of a file system.
constexpr char stat_help[] =
    "Usage: stat [OPTION]... FILE...\n"
    "Display file or file system status.\n"
    "\n"
    "Mandatory arguments to long options are mandatory for short options too.\n"
    "  -L, --dereference\n"
    "         follow links\n"
    "  -f, --file-system\n"
    "         display file system status instead of file status\n"
    "      --cached=MODE\n"
    "         specify how to use cached attributes;\n"
    "         useful on remote file systems. See MODE below\n"
    "  -c, --format=FORMAT\n"
    "         use the specified FORMAT instead of the default;\n"
    "         output a newline after each use of FORMAT\n"
    "      --printf=FORMAT\n"
    "         like --format, but interpret backslash escapes,\n"
    "         and do not output a mandatory trailing newline;\n"
    "         if you want a newline, include \\n in FORMAT\n"
    "  -t, --terse\n"
    "         print the information in terse form\n"
    "      --help\n"
    "         display this help and exit\n"
    "      --version\n"
    "         output version information and exit\n"
    "\n"
    "The MODE argument of --cached can be: always, never, or default.\n"
    "'always' will use cached attributes if available, while\n"
    "'never' will try to synchronize with the latest attributes, and\n"
    "'default' will leave it up to the underlying file system.\n"
    "\n"
    "The valid format sequences for files (without --file-system):\n"
    "\n"
    "  %a   permission bits in octal (see '#' and '0' printf flags)\n"
    "  %A   permission bits and file type in human readable form\n"
    "  %b   number of blocks allocated (see %B)\n"
    "  %B   the size in bytes of each block reported by %b\n"
    "  %C   SELinux security context string\n"
    "  %d   device number in decimal (st_dev)\n"
    "  %D   device number in hex (st_dev)\n"
    "  %Hd  major device number in decimal\n"
    "  %Ld  minor device number in decimal\n"
    "  %f   raw mode in hex\n"
    "  %F   file type\n"
    "  %g   group ID of owner\n"
    "  %G   group name of owner\n"
    "  %h   number of hard links\n"
    "  %i   inode number\n"
    "  %m   mount point\n"
    "  %n   file name\n"
    "  %Qn  quoted file name\n"
    "  %N   quoted file name with dereference if symbolic link\n"
    "  %o   optimal I/O transfer size hint\n"
    "  %s   total size, in bytes\n"
    "  %r   device type in decimal (st_rdev)\n"
    "  %R   device type in hex (st_rdev)\n"
    "  %Hr  major device type in decimal, for character/block device special files\n"
    "  %Lr  minor device type in decimal, for character/block device special files\n"
    "  %t   major device type in hex, for character/block device special files\n"
    "  %T   minor device type in hex, for character/block device special files\n"
    "  %u   user ID of owner\n"
    "  %U   user name of owner\n"
    "  %w   time of file birth, human-readable; - if unknown\n"
    "  %W   time of file birth, seconds since Epoch; 0 if unknown\n"
    "  %x   time of last access, human-readable\n"
    "  %X   time of last access, seconds since Epoch\n"
    "  %y   time of last data modification, human-readable\n"
    "  %Y   time of last data modification, seconds since Epoch\n"
    "  %z   time of last status change, human-readable\n"
    "  %Z   time of last status change, seconds since Epoch\n"
    "\n"
    "Valid format sequences for file systems:\n"
    "\n"
    "  %a   free blocks available to non-superuser\n"
    "  %b   total data blocks in file system\n"
    "  %c   total file nodes in file system\n"
    "  %d   free file nodes in file system\n"
    "  %f   free blocks in file system\n"
    "  %i   file system ID in hex\n"
    "  %l   maximum length of filenames\n"
    "  %n   file name\n"
    "  %Qn  quoted file name\n"
    "  %s   block size (for faster transfers)\n"
    "  %S   fundamental block size (for block counts)\n"
    "  %t   file system type in hex\n"
    "  %T   file system type in human readable form\n"
    "\n"
    "--terse is equivalent to the following FORMAT:\n"
    "    %Qn %s %b %f %u %g %D %i %h %t %T %X %Y %Z %W %o\n"
    "--terse --file-system is equivalent to the following FORMAT:\n"
    "    %Qn %i %l %t %s %S %b %f %a %c %d\n"
    "\n"
    "Your shell may have its own version of stat, which usually supersedes\n"
    "the version described here.  Please refer to your shell's documentation\n"
    "for details about the options it supports.\n";

// This goes through expand like a user's format, with escapes off: the \n and \t here are already
// real characters by then. %X1 is a directive of its own in expand, giving the link count and, for
// device files, the device type. The text ends in its own newline because stat_main adds one only
// for --format.
constexpr std::string_view Default_File_Format =
    "  File: %N\n  Size: %-10s\tBlocks: %-10b IO Block: %-6o %F\nDevice: %Hd,%Ld\tInode: %-11i "
    "Links: %X1\nAccess: (%04a/%A)  Uid: (%5u/%8U)   Gid: (%5g/%8G)\nAccess: %x\nModify: "
    "%y\nChange: %z\n Birth: %w\n";
constexpr std::string_view Default_Fs_Format =
    "  File: %n\n    ID: %-8i Namelen: %-7l Type: %T\nBlock size: %-10s Fundamental block size: "
    "%S\nBlocks: Total: %-10b Free: %-10f Available: %a\nInodes: Total: %-10c Free: %d\n";
// %X is followed by a blank here, so expand takes it as the access time and not as the %X1 of the
// default layout.
constexpr std::string_view Terse_File_Format = "%Qn %s %b %f %u %g %D %i %h %t %T %X %Y %Z %W %o\n";
constexpr std::string_view Terse_Fs_Format = "%Qn %i %l %t %s %S %b %f %a %c %d\n";

// The flags, width and precision parsed between the % and the conversion letter. A width or
// precision of -1 means none was given, which differs from an explicit 0: a precision of 0 cuts
// text to nothing.
struct Directive {
    bool left = false, zero = false, alt = false;
    int64_t width = -1, precision = -1;
};

// Appends text cut to the precision and padded with blanks to the width, on the right with the -
// flag and on the left without it. The 0 flag has no effect on text. With %-10s a size of 1234
// arrives here as four digits and gets six blanks after it.
void put_text(std::string& out, const Directive& d, std::string_view text) {
    if (d.precision >= 0 && int64_t(text.size()) > d.precision)
        text = text.substr(0, size_t(d.precision));
    // The sum is signed on purpose: with no width, or text wider than the width, pad is negative
    // and neither loop runs.
    int64_t pad = d.width - int64_t(text.size());
    if (!d.left)
        for (int64_t k = 0; k < pad; k++) out.push_back(' ');
    out.append(text);
    if (d.left)
        for (int64_t k = 0; k < pad; k++) out.push_back(' ');
}

// Formats an integer by printf's rules for flags, width and precision. Unsigned values also travel
// in the int64_t; with is_signed false the cast back to uint64_t restores those above the signed
// range, so they print without a minus sign.
void put_number(std::string& out, const Directive& d, int64_t value, bool is_signed, int base) {
    bool neg = is_signed && value < 0;
    // Subtracting in unsigned arithmetic gives the right magnitude even for the smallest int64_t,
    // whose negation would overflow as a signed value.
    uint64_t mag = neg ? uint64_t(0) - uint64_t(value) : uint64_t(value);
    std::string digits;
    static constexpr char hex[] = "0123456789abcdef";
    // Digits come out lowest first, hence the insertion at the front. For 420 in base 8 the
    // remainders are 4, 4 and 6, giving 644. Testing at the end of the loop makes zero yield one
    // digit.
    do {
        digits.insert(digits.begin(), hex[mag % unsigned(base)]);
        mag /= unsigned(base);
    } while (mag);
    if (d.precision >= 0) {
        // As in printf, a zero with an explicit precision of 0 has no digits at all, only its
        // padding.
        if (d.precision == 0 && value == 0) digits.clear();
        while (int64_t(digits.size()) < d.precision) digits.insert(digits.begin(), '0');
    }
    std::string prefix = neg ? "-" : "";
    // Zero takes no prefix. In octal the extra 0 is added only if the precision has not already
    // put one in front, so %#a of mode 644 gives 0644, and %#.4a gives the same.
    if (d.alt && value != 0) {
        if (base == 16) prefix += "0x";
        else if (base == 8 && (digits.empty() || digits[0] != '0')) prefix += "0";
    }
    int64_t len = int64_t(prefix.size() + digits.size());
    // Zero padding has to go between the prefix and the digits: %#08D of device 0x801 gives
    // 0x000801. A - flag or a precision turns it off, and blanks are used instead.
    if (d.zero && !d.left && d.precision < 0) {
        out.append(prefix);
        for (int64_t k = len; k < d.width; k++) out.push_back('0');
        out.append(digits);
        return;
    }
    // The precision was spent on the digits above. Passing -1 keeps put_text from cutting the
    // number down to that many characters.
    put_text(out, Directive{d.left, false, false, d.width, -1}, prefix + digits);
}

// Turns nanoseconds since the Epoch into local date, time, fraction and zone offset, or "-" when
// the time is not known.
std::string human_time(int64_t ns, bool known, const Time_Zone& tz) {
    if (!known) return "-";
    int64_t secs = ns / Nanos_Per_Sec, rest = ns % Nanos_Per_Sec;
    // Division truncates toward zero, so a time before 1970 leaves a negative remainder. Borrowing
    // a second brings it into the range 0 to 999999999: -1 ns becomes second -1 with 999999999 ns,
    // which is the last instant of 1969 in UTC.
    if (rest < 0) {
        secs--;
        rest += Nanos_Per_Sec;
    }
    Time_Fields f = time_fields(secs, rest, tz);
    std::string out;
    ls_strftime(out, "%Y-%m-%d %H:%M:%S.%N %z", f);
    return out;
}

// One command-line operand with what was read about it. stat_main fills fs in file system mode and
// st, the birth time and the link target otherwise; fs_mode tells expand which half it may use. It
// is built there as a positional list, so the order of the fields matters. The name is a view into
// the arguments and does not own its text.
struct Operand {
    std::string_view name;
    bool fs_mode;
    Stat_Info st;
    int64_t birth = 0;
    bool birth_known = false;
    std::string link_target;
    bool has_target = false;
    Fs_Stat fs;
};

// Finds the mount point by climbing from the file toward the root for as long as the parent lies
// on the same device as the operand. If /mnt/usb is a mount, /mnt/usb/a climbs to /mnt/usb and
// stops there, because /mnt has another device number. The path is the resolved one, or the
// fallback from fs_lexabs if that fails, and "?" if neither can be had.
std::string mount_point(Tool_Ctx& cx, const Operand& op) {
    auto real = fs_realpath(cx, op.name);
    std::string path;
    if (real) path = *real;
    else if (auto lex = fs_lexabs(cx, op.name)) path = *lex;
    else return "?";
    for (;;) {
        size_t slash = path.rfind('/');
        std::string parent = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : path.substr(0, slash);
        // The root is its own parent, so this ends the climb at "/".
        if (parent == path) break;
        auto st = fs_stat_at(AT_FDCWD, parent, true);
        // A parent that cannot be read ends the climb as well, and the path reached so far is the
        // answer.
        if (!st || st->dev != op.st.dev) break;
        path = parent;
    }
    return path;
}

// A device number keeps its major and minor parts in split bit fields, the low 12 bits of the
// major starting at bit 8. For 0x801 this gives 8 and dev_minor gives 1.
uint64_t dev_major(uint64_t d) { return ((d >> 8) & 0xFFF) + (((d >> 44) & 0xFFFFF) << 12); }
// The low 8 bits of the minor are at the bottom and the rest start at bit 20, above the low part
// of the major. For 0x100800 this gives 256, with major 8.
uint64_t dev_minor(uint64_t d) { return (d & 0xFF) + ((d >> 20) << 8); }

// Rebuilds the classic st_mode word for %f from the separate kind and permission fields, using the
// Unix file type bits. A regular file with mode 644 gives 0x8000 | 0x1a4 = 0x81a4. A kind not
// listed leaves the type bits zero.
uint32_t raw_mode(const Stat_Info& st) {
    uint32_t type = 0;
    switch (st.kind) {
    case File_Kind::Regular: type = 0x8000; break;
    case File_Kind::Directory: type = 0x4000; break;
    case File_Kind::Symlink: type = 0xA000; break;
    case File_Kind::Fifo: type = 0x1000; break;
    case File_Kind::Socket: type = 0xC000; break;
    case File_Kind::Char_Device: type = 0x2000; break;
    case File_Kind::Block_Device: type = 0x6000; break;
    default: break;
    }
    return type | (st.perm & 07777);
}

// State shared by all operands of one run. The time zone must be loaded before the first expand,
// since human_time reads it.
struct Stat_Run {
    Time_Zone tz;
    Id_Names ids;
};

// One file directive; false for a conversion it does not know.
bool file_value(Tool_Ctx& cx, std::string& out, const Directive& d, char prefix, char conv,
                Operand& op, Stat_Run& run) {
    const Stat_Info& st = op.st;
    auto num = [&](int64_t v, int base = 10) { put_number(out, d, v, true, base); };
    auto unum = [&](uint64_t v, int base = 10) { put_number(out, d, int64_t(v), false, base); };
    // Whole seconds rounded down, not toward zero, so that %X agrees with the seconds %x shows for
    // times before 1970: -1.5 s gives -1 - 1 = -2.
    auto secs = [](int64_t ns) { return ns / Nanos_Per_Sec - (ns % Nanos_Per_Sec < 0); };
    // H and L pick the major or minor half of a device number, so they go only with %d and %r. Any
    // other pairing is reported as unknown and expand prints a ?.
    if (prefix && conv != 'd' && conv != 'r') return false;
    switch (conv) {
    case 'a': unum(st.perm & 07777, 8); break;
    case 'A': put_text(out, d, mode_string(st)); break;
    case 'b': num(st.blocks); break;
    case 'B': num(512); break;
    case 'C': put_text(out, d, "?"); break;
    case 'd':
        if (prefix == 'H') unum(dev_major(st.dev));
        else if (prefix == 'L') unum(dev_minor(st.dev));
        else unum(st.dev);
        break;
    case 'D': unum(st.dev, 16); break;
    case 'f': unum(raw_mode(st), 16); break;
    case 'F': put_text(out, d, base::file_kind_name(st.kind, st.size)); break;
    case 'g': unum(st.gid); break;
    case 'G': put_text(out, d, run.ids.group(st.gid)); break;
    case 'h': unum(uint64_t(st.nlink)); break;
    case 'i': unum(st.ino); break;
    case 'm': put_text(out, d, mount_point(cx, op)); break;
    case 'n': put_text(out, d, op.name); break;
    case 'N': {
        std::string t(quotef(cx, op.name));
        // The arrow is joined on before formatting, so width and precision apply to the whole
        // "name -> target" text.
        if (op.has_target) t += " -> " + std::string(quotef(cx, op.link_target));
        put_text(out, d, t);
        break;
    }
    case 'o': num(st.blksize ? st.blksize : Default_Io_Block); break;
    case 'r':
        if (prefix == 'H') unum(dev_major(st.rdev));
        else if (prefix == 'L') unum(dev_minor(st.rdev));
        else unum(st.rdev);
        break;
    case 'R': unum(st.rdev, 16); break;
    case 's': num(st.size); break;
    case 't': unum(dev_major(st.rdev), 16); break;
    case 'T': unum(dev_minor(st.rdev), 16); break;
    case 'u': unum(st.uid); break;
    case 'U': put_text(out, d, run.ids.user(st.uid)); break;
    case 'w': put_text(out, d, human_time(op.birth, op.birth_known, run.tz)); break;
    // %W prints 0 for an unknown birth time where %w prints "-", so the column stays numeric.
    case 'W': num(op.birth_known ? secs(op.birth) : 0); break;
    case 'x': put_text(out, d, human_time(st.atime, true, run.tz)); break;
    case 'X': num(secs(st.atime)); break;
    case 'y': put_text(out, d, human_time(st.mtime, true, run.tz)); break;
    case 'Y': num(secs(st.mtime)); break;
    case 'z': put_text(out, d, human_time(st.ctime, true, run.tz)); break;
    case 'Z': num(secs(st.ctime)); break;
    default: return false;
    }
    return true;
}

// The file system counterpart of file_value, with the same contract: it appends one value, or
// returns false and leaves the output alone. It reads op.fs and the name, not op.st.
bool fs_value(std::string& out, const Directive& d, char conv, Operand& op) {
    const Fs_Stat& f = op.fs;
    auto num = [&](int64_t v, int base = 10) { put_number(out, d, v, true, base); };
    switch (conv) {
    case 'a': num(f.bavail); break;
    case 'b': num(f.blocks); break;
    case 'c': num(f.files); break;
    case 'd': num(f.ffree); break;
    case 'f': num(f.bfree); break;
    // The id and the type are bit patterns, so they are printed as unsigned hex and a set top bit
    // does not become a minus sign.
    case 'i': put_number(out, d, int64_t(f.fsid), false, 16); break;
    case 'l': num(f.namelen); break;
    case 'n': put_text(out, d, op.name); break;
    case 's': num(f.bsize); break;
    // When no fundamental block size was reported, the transfer block size stands in for it.
    case 'S': num(f.frsize ? f.frsize : f.bsize); break;
    case 't': put_number(out, d, int64_t(f.type), false, 16); break;
    case 'T': {
        std::string t =
            f.type_name.empty() ? "UNKNOWN (0x" + std::string() : std::string(f.type_name);
        // A type without a name is shown by its number, for example UNKNOWN (0x1234). Sixteen hex
        // digits, the parenthesis and the terminator fit easily in the buffer.
        if (f.type_name.empty()) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%llx)", (unsigned long long)f.type);
            t += buf;
        }
        put_text(out, d, t);
        break;
    }
    case 'C': put_text(out, d, "?"); break;
    default: return false;
    }
    return true;
}

// Walks the format once, appending plain characters, escapes (if enabled) and directives to out. A
// directive is read as flags, width, precision, H or L, Q, then the conversion letter. Unknown
// conversions print a ? and do not affect the exit status. After a warning out holds only the text
// that followed it, so the caller must still write what is left.
void expand(Tool_Ctx& cx, std::string& out, std::string_view fmt, bool escapes, Operand& op,
            Stat_Run& run) {
    // A warning comes after the text expanded before it.
    auto warn = [&](const std::string& msg) {
        // The text already expanded is written here and then cleared, or the caller would write it
        // a second time.
        out_bytes(cx, out);
        out.clear();
        fail(cx, "warning: %s", msg.c_str());
    };
    size_t i = 0;
    while (i < fmt.size()) {
        char c = fmt[i];
        if (escapes && c == '\\') {
            if (i + 1 == fmt.size()) {
                warn("backslash at end of format");
                out.push_back('\\');
                i++;
                continue;
            }
            char e = fmt[i + 1];
            i += 2;
            switch (e) {
            case '"': out.push_back('"'); break;
            case 'a': out.push_back(7); break;
            case 'b': out.push_back(8); break;
            case 'e': out.push_back(27); break;
            case 'f': out.push_back(12); break;
            case 'n': out.push_back(10); break;
            case 'r': out.push_back(13); break;
            case 't': out.push_back(9); break;
            case 'v': out.push_back(11); break;
            case '\\': out.push_back('\\'); break;
            case 'x': {
                auto hex = [](char h) -> int {
                    if (h >= '0' && h <= '9') return h - '0';
                    if (h >= 'a' && h <= 'f') return h - 'a' + 10;
                    if (h >= 'A' && h <= 'F') return h - 'A' + 10;
                    return -1;
                };
                // Takes one or two hex digits: \x41 gives byte 65, and in \x414 the last 4 is
                // plain text.
                if (i < fmt.size() && hex(fmt[i]) >= 0) {
                    int v = hex(fmt[i++]);
                    if (i < fmt.size() && hex(fmt[i]) >= 0) v = v * 16 + hex(fmt[i++]);
                    out.push_back(char(v));
                } else {
                    warn("unrecognized escape '\\x'");
                    out.push_back('x');
                }
                break;
            }
            default:
                // Takes up to three octal digits, this one included, so \101 gives byte 65. Three
                // digits can exceed a byte, and the mask keeps the low eight bits: \777 is 511 and
                // gives 255.
                if (e >= '0' && e <= '7') {
                    int v = e - '0';
                    for (int k = 0; k < 2 && i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '7'; k++)
                        v = v * 8 + (fmt[i++] - '0');
                    out.push_back(char(v & 255));
                } else {
                    warn(std::string("unrecognized escape '\\") + e + "'");
                    out.push_back(e);
                }
            }
            continue;
        }
        if (c != '%') {
            out.push_back(c);
            i++;
            continue;
        }
        size_t start = i++;
        Directive d;
        while (i < fmt.size() && std::strchr("-+ #0I'", fmt[i])) {
            if (fmt[i] == '-') d.left = true;
            else if (fmt[i] == '0') d.zero = true;
            else if (fmt[i] == '#') d.alt = true;
            i++;
        }
        if (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
            d.width = 0;
            // Stopping once the value reaches a million bounds the padding and keeps the
            // multiplication from overflowing.
            while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9' && d.width < 1000000)
                d.width = d.width * 10 + (fmt[i++] - '0');
        }
        if (i < fmt.size() && fmt[i] == '.') {
            i++;
            // A dot with no digits after it counts as a precision of 0, as in printf.
            d.precision = 0;
            while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9' && d.precision < 1000000)
                d.precision = d.precision * 10 + (fmt[i++] - '0');
        }
        char prefix = 0;
        // In file system mode H and L are not prefixes and fall through as ordinary conversion
        // letters, which fs_value does not know.
        if (!op.fs_mode && i < fmt.size() && (fmt[i] == 'H' || fmt[i] == 'L')) prefix = fmt[i++];
        bool quoted = false;
        if (i < fmt.size() && fmt[i] == 'Q') {
            quoted = true;
            i++;
        }
        // The format ended inside a directive. Only the % is printed, and any flags or width read
        // after it are dropped.
        if (i >= fmt.size()) {
            out.push_back('%');
            return;
        }
        char conv = fmt[i++];
        (void)start;
        // Q goes only with n, in either mode, and this has to be settled before the general
        // lookup, which would print the name unquoted.
        if (quoted) {
            if (conv == 'n' && !prefix) put_text(out, d, quotef(cx, op.name));
            else out.push_back('?');
            continue;
        }
        if (conv == '%' && !prefix) {
            out.push_back('%');
            continue;
        }
        // This must come before file_value, which would take the X as the access time and leave
        // the 1 as text. A device file pads its link count to five columns before the type, as in
        // "1     Device type: 1,3"; other files get the bare count.
        if (!op.fs_mode && conv == 'X' && i < fmt.size() && fmt[i] == '1' && !prefix) {
            i++;
            std::string links(uint_str(uint64_t(op.st.nlink)));
            out.append(links);
            if (op.st.kind == File_Kind::Char_Device || op.st.kind == File_Kind::Block_Device) {
                for (size_t k = links.size(); k < 5; k++) out.push_back(' ');
                out.append(" Device type: ").append(uint_str(dev_major(op.st.rdev)));
                out.push_back(',');
                out.append(uint_str(dev_minor(op.st.rdev)));
            }
            continue;
        }
        bool known = op.fs_mode ? !prefix && fs_value(out, d, conv, op)
                                : file_value(cx, out, d, prefix, conv, op, run);
        if (!known) out.push_back('?');
    }
}

int stat_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    Opt_Result r = opts_parse(cx, args, {stat_opts});
    if (!r.ok) return 1;
    bool deref = false, fs_mode = false, terse = false, escapes = false, format_given = false;
    std::string_view format;
    for (const Opt_Found& f : r.found) {
        switch (f.id) {
        case Opt_Help: print_help(cx, stat_help); return 0;
        case Opt_Version: print_version(cx); return 0;
        case Opt_Deref: deref = true; break;
        case Opt_File_System: fs_mode = true; break;
        case Opt_Cached: {
            const std::string_view words[] = {"default", "never", "always"};
            if (arg_choice(cx, f.value, "--cached", words) < 0) return 1;
            break;
        }
        case Opt_Format:
        case Opt_Printf:
            format = f.value;
            // With several --format or --printf options the last one wins, and it also decides
            // whether escapes are read. A given format takes precedence over --terse.
            format_given = true;
            escapes = f.id == Opt_Printf;
            break;
        case Opt_Terse: terse = true; break;
        }
    }
    if (r.operands.empty()) {
        fail_usage(cx, "missing operand");
        return 1;
    }
    // --format gets a newline after each operand. --printf does not, and the built-in layouts
    // carry their own.
    bool newline_after = format_given && !escapes;
    if (!format_given)
        format = fs_mode ? (terse ? Terse_Fs_Format : Default_Fs_Format)
                         : (terse ? Terse_File_Format : Default_File_Format);
    Stat_Run run;
    run.tz.load(cx);
    int status = 0;
    // An operand that fails sets the exit status to 1 and the loop goes on with the next one.
    for (std::string_view name : r.operands) {
        Operand op{name, fs_mode, {}, 0, false, {}, false, {}};
        if (fs_mode) {
            if (name == "-") {
                fail(cx, "using '-' to denote standard input does not work in file system mode");
                status = 1;
                continue;
            }
            auto fs = fs_statfs(cx, name);
            if (!fs) {
                fail(cx, "cannot read file system information for %s: %s", quote(name).data(),
                     std::string(err_text(fs.error())).c_str());
                status = 1;
                continue;
            }
            op.fs = *fs;
        } else {
            // The name - means standard input, which is examined through its open stream instead
            // of by path.
            auto st = name == "-" ? stream_stat(&cx.in) : fs_stat_at(fs_dir_fd(cx), name, deref);
            if (!st) {
                fail(cx, "cannot statx %s: %s", quote(name).data(),
                     std::string(err_text(st.error())).c_str());
                status = 1;
                continue;
            }
            op.st = *st;
            if (st->kind == File_Kind::Symlink && !deref) {
                // The target is read only for a link that is itself being described. If it cannot
                // be read, %N shows just the name and the operand still counts as a success.
                if (auto t = fs_read_link(cx, name)) {
                    op.link_target = *t;
                    op.has_target = true;
                }
            }
            if (name != "-") op.birth_known = fs_birth_time(cx, name, deref, &op.birth);
        }
        std::string text;
        expand(cx, text, format, escapes, op, run);
        if (newline_after) text.push_back('\n');
        out_bytes(cx, text);
    }
    return status;
}

} // namespace

Tool_Cmd stat_cmd() {
    return {"stat", stat_main, "show file or file system status", false, stat_help};
}

} // namespace kt
