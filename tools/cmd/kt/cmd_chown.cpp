// chown and chgrp: change the owner and group of files (from an OWNER[:GROUP] text, a GROUP or a
// reference file), only where --from matches, with -R walking folders by descriptors and
// changing each folder after its entries. Entry points chown_main and chgrp_main; scenarios in
// tools/cmd/test/owner_test.cpp.
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "tools/cmd/kt/lib/attr.h"
#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/help_text.h"
#include "tools/cmd/kt/lib/opt.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/text_io.h"
#include "tools/cmd/kt/lib/walk.h"
#include "tools/cmd/kt/ls/ls_text.h"
#include "tools/cmd/kt/table.h"

namespace kt {

namespace {

// The options chown and chgrp both print.
constexpr auto chown_options_help =
    help_join(attr_help_reports,
              "  --from=CURRENT_OWNER:CURRENT_GROUP\n"
              "         change the ownership of each file only if its\n"
              "         current owner and/or group match those specified here.\n"
              "         Either may be omitted, in which case a match\n"
              "         is not required for the omitted attribute\n",
              attr_help_root,
              "  --reference=RFILE\n"
              "         use RFILE's ownership rather than specifying values.\n"
              "         RFILE is always dereferenced if a symbolic link.\n"
              "  -R, --recursive\n"
              "         operate on files and directories recursively\n",
              attr_help_traversal_head, "-P is the default.\n", attr_help_traversal_tail);

constexpr auto chown_help =
    help_join("Usage: chown [OPTION]... [OWNER][:[GROUP]] FILE...\n"
              "  or:  chown [OPTION]... --reference=RFILE FILE...\n"
              "Change the owner and/or group of each FILE to OWNER and/or GROUP.\n"
              "With --reference, change the owner and group of each FILE to those of RFILE.\n"
              "\n",
              chown_options_help.text,
              "\n"
              "Owner is unchanged if missing.  Group is unchanged if missing, but changed\n"
              "to login group if implied by a ':' following a symbolic OWNER.\n"
              "OWNER and GROUP may be numeric as well as symbolic.\n"
              "\n"
              "Examples:\n"
              "  chown root /u        Change the owner of /u to \"root\".\n"
              "  chown root:staff /u  Likewise, but also change its group to \"staff\".\n"
              "  chown -hR root /u    Change the owner of /u and subfiles to \"root\".\n");

constexpr auto chgrp_help =
    help_join("Usage: chgrp [OPTION]... GROUP FILE...\n"
              "  or:  chgrp [OPTION]... --reference=RFILE FILE...\n"
              "Change the group of each FILE to GROUP.\n"
              "With --reference, change the group of each FILE to that of RFILE.\n"
              "\n",
              chown_options_help.text);

// Must differ from the ids in the shared rows, since chown_run hands every id it does not name
// itself to attr_opt_take.
constexpr int Chown_From = Attr_Own;

// The shared rows and --from.
constexpr auto chown_opts = [] {
    // Built at compile time with one slot more than the shared table; the last slot takes --from,
    // which has no short letter.
    std::array<Opt_Spec, std::size(attr_opt_rows) + 1> rows{};
    for (size_t i = 0; i < std::size(attr_opt_rows); i++) rows[i] = attr_opt_rows[i];
    rows.back() = {0, "from", Opt_Arg::Required, Chown_From};
    return rows;
}();

// The signed 64-bit fields hold any 32-bit id and still leave -1 free as the unset mark. In the
// --from copy, -1 means that the attribute is not compared.
struct Owner_Spec {
    int64_t uid = -1, gid = -1; // -1: leave unchanged
    std::string user, group;    // as written, for messages
};

// target is what the files are given, while from is what they must have now for a change to
// happen. from counts only when from_set is true.
struct Chown_State : Attr_Opts {
    bool chgrp = false;
    Owner_Spec target, from;
    bool from_set = false;
    Id_Names names;
};

// Sizes of the buffer the reentrant user and group lookups are given, first and at most.
constexpr size_t Lookup_Buf_First = 1024, Lookup_Buf_Max = 1 << 20;

// Doubles the buffer after each ERANGE, from 1024 to 1048576 bytes, which makes at most eleven
// tries. An entry that still does not fit counts as unknown, as does any other error. The outputs
// are written only on success.
bool own_lookup_user(const std::string& name, uint32_t* uid, uint32_t* gid) {
    for (size_t size = Lookup_Buf_First; size <= Lookup_Buf_Max; size *= 2) {
        std::vector<char> buf(size);
        passwd pw{}, *found = nullptr;
        int e = getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found);
        if (e == ERANGE) continue;
        // getpwnam_r returns 0 with a null result when the name does not exist, so the return code
        // alone does not prove a match.
        if (e != 0 || !found) return false;
        *uid = pw.pw_uid;
        *gid = pw.pw_gid;
        return true;
    }
    return false;
}

// Grows its buffer as the user lookup does. The member list is stored in the buffer too, so a
// group with many members can need far more than the first size.
bool own_lookup_group(const std::string& name, uint32_t* gid) {
    for (size_t size = Lookup_Buf_First; size <= Lookup_Buf_Max; size *= 2) {
        std::vector<char> buf(size);
        group gr{}, *found = nullptr;
        int e = getgrnam_r(name.c_str(), &gr, buf.data(), buf.size(), &found);
        if (e == ERANGE) continue;
        if (e != 0 || !found) return false;
        *gid = gr.gr_gid;
        return true;
    }
    return false;
}

// Decimal digits (after one "+" when there is more) of a value below 2^32 - 1.
bool numeric_id(std::string_view t, int64_t* out) {
    // A lone "+" is not stripped, so it fails below as a character that is no digit.
    if (t.size() >= 2 && t[0] == '+') t.remove_prefix(1);
    if (t.empty()) return false;
    uint64_t v = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return false;
        // Tested before each multiplication, so v is below 2^32 here and v * 10 + 9 cannot wrap 64
        // bits. 4294967294 is accepted; 4294967295 passes the loop and is refused after it.
        if (v >= 0xffffffffull) return false;
        v = v * 10 + uint64_t(c - '0');
    }
    // 2^32 - 1 is the system's "leave unchanged": taken as an id, a change would be reported
    // while nothing changed.
    if (v >= 0xffffffffull) return false;
    *out = int64_t(v);
    return true;
}

// Strips the "+" under the same condition as numeric_id, so "+100" is shown as 100 in messages.
std::string digits_of(std::string_view t) {
    return std::string(t.size() >= 2 && t[0] == '+' ? t.substr(1) : t);
}

// A number counts as known without a lookup, since an id need not belong to an account.
bool known_user(std::string_view t) {
    int64_t id;
    uint32_t u, g;
    return numeric_id(t, &id) || own_lookup_user(std::string(t), &u, &g);
}

bool known_group(std::string_view t) {
    int64_t id;
    uint32_t g;
    return numeric_id(t, &id) || own_lookup_group(std::string(t), &g);
}

// OWNER[:GROUP] (or the older OWNER.GROUP); an empty error text on success.
std::string parse_owner_spec(Tool_Ctx& cx, std::string_view spec, Owner_Spec* out,
                             Id_Names& names) {
    *out = Owner_Spec{};
    // An empty text is valid and leaves both ids at -1, so nothing is asked to change.
    if (spec.empty()) return {};
    std::string_view user = spec, grp;
    // Tells "root", which leaves the group alone, from "root:", which asks for the login group.
    bool separator = false;
    size_t colon = spec.find(':');
    if (colon != std::string_view::npos) {
        user = spec.substr(0, colon);
        grp = spec.substr(colon + 1);
        separator = true;
    } else if (spec.find('.') != std::string_view::npos && !known_user(spec)) {
        // Reached only without a colon and when the whole text is no known user, so a login name
        // with a dot in it is kept whole. Each dot is tried from the left: "a.b.c" is split as "a"
        // and "b.c", then as "a.b" and "c". If no split names a known group, with an owner that is
        // known or empty, the text goes on as a single user name.
        for (size_t dot = spec.find('.'); dot != std::string_view::npos;
             dot = spec.find('.', dot + 1)) {
            std::string_view u = spec.substr(0, dot), g = spec.substr(dot + 1);
            if ((u.empty() || known_user(u)) && !g.empty() && known_group(g)) {
                fail(cx, "warning: '.' should be ':': %s", quote(spec).data());
                user = u;
                grp = g;
                separator = true;
                break;
            }
        }
    }
    int64_t login_group = -1;
    bool numeric_user = false;
    if (user.empty()) {
        // ":" alone changes nothing, while ":staff" goes on to the group part with the uid still
        // at -1.
        if (!separator || grp.empty()) return {};
    } else if (numeric_id(user, &out->uid)) {
        out->user = digits_of(user);
        numeric_user = true;
    } else {
        uint32_t uid, gid;
        if (!own_lookup_user(std::string(user), &uid, &gid))
            return "invalid user: " + std::string(quote(spec));
        out->uid = uid;
        out->user = std::string(user);
        if (separator) login_group = gid;
    }
    if (!separator) return {};
    if (grp.empty()) {
        if (user.empty()) return {};
        // A numeric owner is not looked up, so there is no login group to take: "1000:" is
        // refused, while "1000:50" is accepted.
        if (numeric_user) return "invalid spec: " + std::string(quote(spec));
        out->gid = login_group;
        out->group = std::string(names.group(uint32_t(login_group)));
        return {};
    }
    if (numeric_id(grp, &out->gid)) {
        out->group = digits_of(grp);
        return {};
    }
    uint32_t gid;
    // The owner may already be stored in out when this fails, so a caller must not use the result
    // after an error text.
    if (!own_lookup_group(std::string(grp), &gid))
        return "invalid group: " + std::string(quote(spec));
    out->gid = gid;
    out->group = std::string(grp);
    return {};
}

// Takes the whole text as one group, without splitting at ":" or ".", and leaves uid at -1, so
// chgrp has no owner to change.
std::string parse_group_spec(std::string_view spec, Owner_Spec* out) {
    *out = Owner_Spec{};
    if (spec.empty()) return {};
    if (numeric_id(spec, &out->gid)) {
        out->group = digits_of(spec);
        return {};
    }
    uint32_t gid;
    if (!own_lookup_group(std::string(spec), &gid))
        return "invalid group: " + std::string(quote(spec));
    out->gid = gid;
    out->group = std::string(spec);
    return {};
}

// The flags follow what was asked for, not what differs. With both set the result has the form
// "root:staff", with one just that name, and with none it is empty.
std::string owner_group_text(Chown_State& s, uint32_t uid, uint32_t gid, bool show_user,
                             bool show_group) {
    if (show_user) {
        std::string t(s.names.user(uid));
        if (show_group) t += ":" + std::string(s.names.group(gid));
        return t;
    }
    return show_group ? std::string(s.names.group(gid)) : std::string();
}

// Uses the text kept in the target rather than a name lookup, so a numeric operand is shown as a
// number.
std::string target_text(const Chown_State& s) {
    if (!s.chgrp && s.target.uid != -1)
        return s.target.user + (s.target.gid != -1 ? ":" + s.target.group : "");
    return s.target.gid != -1 ? s.target.group : std::string();
}

bool owner_to_change(const Chown_State& s) { return s.target.uid >= 0 && !s.chgrp; }

// chown with only a group, as in ":staff", is reported with the same word as chgrp.
const char* what(const Chown_State& s) {
    return s.chgrp || (s.target.uid < 0 && s.target.gid >= 0) ? "group" : "ownership";
}

// Serves two cases, a file that --from does not match and one that already has the wanted ids.
// Neither is a failure, so the status is not touched.
void chown_retained(Tool_Ctx& cx, Chown_State& s, const std::string& path, const Stat_Info& st) {
    if (!s.verbose) return;
    bool to_owner = owner_to_change(s), to_group = s.target.gid >= 0;
    if (to_owner || to_group)
        out_printf(cx, "%s of %s retained as %s\n", to_owner ? "ownership" : "group",
                   quote(path).data(),
                   owner_group_text(s, st.uid, st.gid, to_owner, to_group).c_str());
    else out_printf(cx, "ownership of %s retained\n", quote(path).data());
}

// The status the change works on: a link's target unless links are changed themselves.
struct Looked {
    // False means that the failure has been reported and the status set, so a caller just skips
    // the file.
    bool ok = false;
    Stat_Info st;
    bool link_itself = false; // a link that is not dereferenced
    // walk asks for a descent into the folder; follow adds that the way in goes through a link.
    bool walk = false, follow = false;
};

// Decides without changing anything, which lets a folder be looked at on the way in and again on
// the way out of a walk.
Looked look(Tool_Ctx& cx, Chown_State& s, int dir_fd, const std::string& name,
            const std::string& path, bool top) {
    Looked l;
    auto own = fs_stat_at(dir_fd, name, false);
    if (!own) {
        if (!s.silent)
            fail(cx, "cannot access %s: %s", quote(path).data(), err_text(own.error()).data());
        // Nothing is known about the file here, so unlike the later failure messages this one has
        // no "from" part.
        if (s.verbose)
            out_printf(cx, "failed to change %s of %s to %s\n", what(s), quote(path).data(),
                       target_text(s).c_str());
        s.status = 1;
        return l;
    }
    l.st = *own;
    if (l.st.kind == File_Kind::Symlink) {
        bool deref = !s.no_dereference;
        // Entering a link and changing it are separate questions. With no_dereference and
        // traversal L, the folder behind a link is walked while the change goes to the link
        // itself.
        bool walk_through = s.recursive && (s.traversal == 'L' || (s.traversal == 'H' && top));
        l.link_itself = !deref;
        if (deref || walk_through) {
            auto target = fs_stat_at(dir_fd, name, true);
            // A missing target matters only when the target is what gets changed; a dangling link
            // can still be changed itself.
            if (!target && deref) {
                if (!s.silent)
                    fail(cx, "cannot dereference %s: %s", quote(path).data(),
                         err_text(target.error()).data());
                if (s.verbose)
                    out_printf(cx, "failed to change %s of %s from %s to %s\n", what(s),
                               quote(path).data(),
                               owner_group_text(s, l.st.uid, l.st.gid, owner_to_change(s),
                                                s.target.gid >= 0)
                                   .c_str(),
                               target_text(s).c_str());
                s.status = 1;
                return l;
            }
            if (target) {
                // The ids compared later must be those of the file that fchownat will reach, so
                // they come from the target here.
                if (deref) l.st = *target;
                if (walk_through && target->kind == File_Kind::Directory) l.walk = l.follow = true;
            }
        }
    } else if (l.st.kind == File_Kind::Directory && s.recursive) {
        l.walk = true;
    }
    l.ok = true;
    return l;
}

void change(Tool_Ctx& cx, Chown_State& s, int dir_fd, const std::string& name,
            const std::string& path, const Looked& l) {
    const Stat_Info& st = l.st;
    bool to_owner = owner_to_change(s), to_group = s.target.gid >= 0;
    // Each half given in --from must match, and a half left at -1 matches every file. With
    // --from=1000: ruled out by the parser, "1000" alone tests just the owner and ":50" just the
    // group.
    if (s.from_set && ((s.from.uid >= 0 && int64_t(st.uid) != s.from.uid) ||
                       (s.from.gid >= 0 && int64_t(st.gid) != s.from.gid)))
        return chown_retained(cx, s, path, st);
    bool owner_differs = to_owner && int64_t(st.uid) != s.target.uid;
    bool group_differs = to_group && int64_t(st.gid) != s.target.gid;
    // Without a call the file's change time and its set-ID bits stay as they are; a chown call can
    // alter both.
    if (!owner_differs && !group_differs) return chown_retained(cx, s, path, st);
    // An id of -1 tells the system to leave that half alone. For a file owned 1000:50 and a target
    // of 1000:60, the call gets -1 and 60.
    uid_t uid = owner_differs ? uid_t(s.target.uid) : uid_t(-1);
    gid_t gid = group_differs ? gid_t(s.target.gid) : gid_t(-1);
    // A lambda, so that names are looked up only when a message is really printed.
    auto old_text = [&] { return owner_group_text(s, st.uid, st.gid, to_owner, to_group); };
    // The flag has to agree with what look() stored: without it the call follows a link, which
    // fits a status taken from the target.
    if (fchownat(dir_fd, name.c_str(), uid, gid, l.link_itself ? AT_SYMLINK_NOFOLLOW : 0) == 0) {
        if (s.changes || s.verbose)
            out_printf(cx, "changed %s of %s from %s to %s\n", what(s), quote(path).data(),
                       old_text().c_str(), target_text(s).c_str());
        return;
    }
    int err = errno;
    if (!s.silent)
        fail(cx, "changing %s of %s: %s", what(s), quote(path).data(),
             err_text(sys_err(err)).data());
    if (s.verbose)
        out_printf(cx, "failed to change %s of %s from %s to %s\n", what(s), quote(path).data(),
                   old_text().c_str(), target_text(s).c_str());
    s.status = 1;
}

// Handles one named path: looks at it, walks it if asked, and changes it last. Giving a folder
// away first could cost the caller the right to reach its entries.
void fs_chown(Tool_Ctx& cx, Chown_State& s, const std::string& path) {
    Looked top = look(cx, s, fs_dir_fd(cx), path, path, true);
    if (!top.ok) return;
    if (top.walk) {
        Tree_Walk w;
        w.visit = [&](int dir_fd, const std::string& name, const std::string& p, bool& follow) {
            Looked l = look(cx, s, dir_fd, name, p, false);
            if (!l.ok) return false;
            // A folder is not changed here, as leave does that after its entries. Changing it in
            // both places would repeat the messages.
            if (l.walk) {
                follow = l.follow;
                return true;
            }
            change(cx, s, dir_fd, name, p, l);
            return false;
        };
        w.leave = [&](int dir_fd, const std::string& name, const std::string& p) {
            // Looked at afresh, because the status read by visit is not kept and the walk below
            // has run in between.
            Looked l = look(cx, s, dir_fd, name, p, false);
            if (l.ok) change(cx, s, dir_fd, name, p, l);
        };
        w.failed = [&](const std::string& p, int err) { attr_walk_failed(cx, s, p, err); };
        int fd = openat(fs_dir_fd(cx), path.c_str(),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC | (top.follow ? 0 : O_NOFOLLOW));
        // A failed open is reported, but the named folder itself is still changed after this
        // block.
        if (fd < 0) w.failed(path, errno);
        else tree_walk(fd, path, w);
    }
    change(cx, s, fs_dir_fd(cx), path, path, top);
}

int chown_run(Tool_Ctx& cx, std::span<const std::string_view> args, bool is_chgrp) {
    Opt_Result parsed = opts_parse(cx, args, Opt_Set{chown_opts, 0, false});
    if (!parsed.ok) return 1;
    Chown_State s;
    s.chgrp = is_chgrp;
    std::string from;
    for (const Opt_Found& f : parsed.found) {
        switch (f.id) {
        case Opt_Help:
            print_help(cx, is_chgrp ? std::string_view(chgrp_help) : chown_help);
            return 0;
        case Opt_Version: print_version(cx); return 0;
        case Chown_From:
            // Kept as text and parsed after the loop, so the last --from wins and --help or
            // --version is answered without checking it.
            from = std::string(f.value);
            s.from_set = true;
            break;
        default: attr_opt_take(s, f);
        }
    }
    // With -R and P no link is entered, so an explicit request to change link targets is refused,
    // and otherwise links are changed themselves.
    if (s.recursive && s.traversal == 'P') {
        if (s.dereference) {
            fail(cx, "-R --dereference requires either -H or -L");
            return 1;
        }
        s.no_dereference = true;
    }
    const auto& ops = parsed.operands;
    if (ops.empty()) {
        fail_usage(cx, "missing operand");
        return 1;
    }
    if (s.from_set) {
        std::string e = parse_owner_spec(cx, from, &s.from, s.names);
        if (!e.empty()) {
            fail(cx, "%s", e.c_str());
            return 1;
        }
    }
    size_t first_file = 0;
    if (s.has_reference) {
        Stat_Info st;
        if (!attr_reference_stat(cx, s, &st)) return 1;
        // chgrp leaves the owner at -1, so only the reference file's group is taken over.
        s.target.uid = is_chgrp ? -1 : int64_t(st.uid);
        s.target.gid = st.gid;
        // With a reference file the new ids appear in messages as numbers, while the old ones go
        // through the name lookup.
        s.target.user = std::string(uint_str(st.uid));
        s.target.group = std::string(uint_str(st.gid));
    } else {
        // Parsed before the operand count is checked, so an invalid owner or group is reported
        // even when no file follows it.
        std::string e = is_chgrp ? parse_group_spec(ops[0], &s.target)
                                 : parse_owner_spec(cx, ops[0], &s.target, s.names);
        if (!e.empty()) {
            fail(cx, "%s", e.c_str());
            return 1;
        }
        if (ops.size() == 1) {
            fail_usage(cx, "missing operand after %s", quote(ops[0]).data());
            return 1;
        }
        first_file = 1;
    }
    attr_each_file(cx, s, ops, first_file, [&](const std::string& path) { fs_chown(cx, s, path); });
    return s.status;
}

int chown_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    return chown_run(cx, args, false);
}
int chgrp_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    return chown_run(cx, args, true);
}

} // namespace

Tool_Cmd chown_cmd() {
    return {"chown", chown_main, "change the owner and group of files", false, chown_help};
}
Tool_Cmd chgrp_cmd() {
    return {"chgrp", chgrp_main, "change the group of files", false, chgrp_help};
}

} // namespace kt
