// Starting the cloud client, the cloud folder's writer, account notices, the account page's
// fields and actions, and the per-frame account tick. The control command is ctl_account.cpp.
// Covered by src/app/account/test/account_ctl_test.cpp.
#include "src/app/account/account.h"
#include "src/app/account/notes_sync.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <thread>

#include "base/clock.h"
#include "base/file.h"
#include "base/text.h"
#include "base/utf8.h"
#include "kivocloud/conv_files.h"
#include "kivocloud/crypto.h"
#include "kivocloud/json.h"
#include "kivocloud/rest.h"
#include "kivocloud/seal.h"
#include "src/app/cards/notice_post.h"
#include "src/app/cards/notifications.h"
#include "src/app/cards/toasts.h"
#include "src/app/core/app.h"
#include "src/app/platform/build_info.h"
#include "src/app/platform/folders.h"
#include "src/app/platform/platform.h"
#include "src/app/windows/manage.h"
#include "src/app/windows/pointer_text.h"

namespace app {

namespace {

using namespace kivocloud;

// The maker's service; tests reach the loopback stand-in through the environment instead.
constexpr const char* service_address = "cloud.kivoterm.net:7843";
constexpr const char* service_key = "u3fotlU/DFSVOpRayW8tgcBWeS6nOUpHmpwe0GVv0Oc=";

std::string cloud_folder() {
    std::string config = app_dir_parts(App_Dir_Kind::Config);
    return config.empty() ? std::string() : config + "/cloud";
}

bool folder_exists(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct Write_Job {
    std::shared_ptr<Cloud_Writes> writes;
    Key_Store store; // a copy: the writer outlives nothing of the App
    std::string path, bytes;
    bool secret = false;
    uint64_t serial = 0;
};

// The cloud folder's writes: one at a time, secret files sealed first, each through
// "<path>.tmp" (0600) moved over the path. One that fails keeps its bytes to be tried again,
// unless a newer write of the file came meanwhile.
void account_write(const Key_Store& store, const std::string& path, std::string bytes,
                   bool secret) {
    auto writes = *static_cast<std::shared_ptr<Cloud_Writes>*>(store.data);
    uint64_t serial;
    {
        // A failed write of the file stays told until one of it succeeds.
        std::lock_guard<std::mutex> g(writes->lock);
        serial = ++writes->latest[path];
    }
    auto* job = new Write_Job{writes, store, path, std::move(bytes), secret, serial};
    {
        std::lock_guard<std::mutex> g(writes->lock);
        writes->running++;
    }
    std::thread([job] {
        Thread_Start named("cloud writer");
        {
            std::lock_guard<std::mutex> g(job->writes->order);
            bool newest;
            {
                std::lock_guard<std::mutex> l(job->writes->lock);
                newest = job->writes->latest[job->path] == job->serial;
            }
            if (newest) {
                std::string keep = job->bytes, why;
                const bool ok =
                    write_key_file(job->store, job->path, std::move(job->bytes), job->secret, &why);
                std::lock_guard<std::mutex> l(job->writes->lock);
                auto& failed = job->writes->failed;
                if (ok) {
                    if (auto old = failed.find(job->path); old != failed.end()) {
                        wipe(old->second.bytes);
                        failed.erase(old);
                    }
                } else if (job->writes->latest[job->path] == job->serial) {
                    if (auto old = failed.find(job->path); old != failed.end())
                        wipe(old->second.bytes);
                    failed[job->path] = {std::move(keep), job->secret, why, job->serial};
                }
                wipe(keep);
            }
        }
        wipe(job->bytes);
        std::shared_ptr<Cloud_Writes> w = std::move(job->writes);
        delete job;
        std::lock_guard<std::mutex> l(w->lock);
        w->running--;
        w->ended.notify_all();
    }).detach();
}

// A file of the cloud folder removed (the account's keys at sign-out): a write of it still
// waiting, or failed and to be tried again, never brings it back.
void account_remove(const Key_Store& store, const std::string& path) {
    auto writes = *static_cast<std::shared_ptr<Cloud_Writes>*>(store.data);
    {
        std::lock_guard<std::mutex> g(writes->lock);
        ++writes->latest[path];
        if (auto old = writes->failed.find(path); old != writes->failed.end()) {
            wipe(old->second.bytes);
            writes->failed.erase(old);
        }
    }
    std::lock_guard<std::mutex> g(writes->order); // after a write of it under way
    if (::unlink(path.c_str()) != 0 && errno == EISDIR) ::rmdir(path.c_str());
}

// Failed writes are tried again this often, so freeing the disk is enough.
constexpr int64_t retry_writes_ns = 5'000'000'000;

void writes_tick(Cloud_State& c) {
    const int64_t now = base::monotonic_ns();
    std::vector<std::pair<std::string, Cloud_Writes::Failed>> again;
    {
        std::lock_guard<std::mutex> g(c.writes->lock);
        if (c.writes->failed.empty() || now - c.writes_retried_ns < retry_writes_ns) return;
        c.writes_retried_ns = now;
        // Only what no newer write of the file has replaced.
        for (auto& [path, f] : c.writes->failed)
            if (c.writes->latest[path] == f.serial) again.emplace_back(path, f);
    }
    for (auto& [path, f] : again) {
        account_write(c.files, path, std::move(f.bytes), f.secret);
        wipe(f.bytes);
    }
}

// What went wrong with the cloud folder's files and keys, once in the session log.
void troubles_tell(Cloud_State& c) {
    std::string t = kivocloud::rest_trouble_take();
    if (t.empty()) t = keys_unsaved(c);
    if (t.empty() || t == c.told) return;
    c.told = t;
    std::fprintf(stderr, "kivoterm: %s\n", t.c_str());
}

void redraw(App& app) {
    mark_all_dirty(app);
    ++cloud_state(app).version;
    main_wake();
}

void changed_hook(Account*, void* a) { redraw(*static_cast<App*>(a)); }

void forgotten(Account* acc, void* a) {
    inbox_clear(&acc->inbox);
    Cloud_State& c = cloud_state(*static_cast<App*>(a));
    if (c.forgotten) c.forgotten(*static_cast<App*>(a));
    convs_reset(&c.convs);
    // What waited to be sent belonged to that account.
    if (!c.convs.outbox_path.empty()) ::unlink(c.convs.outbox_path.c_str());
    people_reset(&c.people);
    redraw(*static_cast<App*>(a));
}

// The service's events after the account's own handling: conversations and people.
void cloud_event(Account*, std::string_view name, std::string_view data, void* a) {
    Cloud_State& c = cloud_state(*static_cast<App*>(a));
    if (name.starts_with("watch.")) {
        if (c.watch_event) c.watch_event(*static_cast<App*>(a), name, data);
        return;
    }
    if (name.starts_with("doc.")) return notecloud::nc_event(c.notes, name, data);
    convs_event(&c.convs, name, data);
    people_event(&c.people, name, data);
}

void notice(Inbox*, const Inbox_Item& item, bool show, void* data) {
    App& app = *static_cast<App*>(data);
    redraw(app);
    if (!show) return;
    Json v;
    if (!json_parse(item.data.empty() ? "null" : item.data, &v)) return;
    Cloud_State& c = cloud_state(app);
    std::string fp = json_str(&v, "device_fingerprint");
    if (!fp.empty() && c.account.keys_read && fp == this_fingerprint(&c.account)) return;
    std::string title, body;
    account_notice_text(item.kind, item.data, &title, &body);
    if (!title.empty()) notice_post_quiet(app, title, body);
}

void clear_field(Cloud_State& c, Account_Field f) { wipe(c.fields[size_t(f)]); }

// The notepad's rounds while `notepad_cloud` is on and the account is online with its key and
// not on the plan "free": the notes folder of the data folder, the last document kept in its
// "notepad-cloud" folder. Turned off, signed out, offline or on that plan, no new round begins and
// the folder is no longer looked at (edits made meanwhile are found by the first look once it is
// back); the notepad sees what a round wrote as a change made outside it. With KIVO_TEST and
// KIVOTERM_NC_TEST set the sync runs without a signed-in account: the folder is looked at, and
// rounds begin once a client is online.
void notes_cloud_tick(App& app, Cloud_State& c) {
    const bool test = env_set("KIVO_TEST") && env_set("KIVOTERM_NC_TEST");
    const bool online = c.started && has_account(&c.account) && connected(&c.account);
    const bool free_plan = !test && online && c.plan == "free";
    const bool on = app.settings.vars.notepad_cloud && !free_plan && (test || online);
    if (!c.notes.started) {
        if (!on) return;
        const std::string data = app_dir_parts(App_Dir_Kind::Data);
        if (data.empty()) return;
        kivocloud::private_folder(data + "/notes");
        kivocloud::private_folder(data + "/notepad-cloud");
        notecloud::nc_begin(c.notes, &c.account, data + "/notes", data + "/notepad-cloud");
    }
    c.notes.file.mode = on ? 1 : 0;
    if (on || c.notes.in_round) notecloud::nc_tick(c.notes, base::monotonic_ns());
}

// The account's notifications in the list the status line counts and its popover shows: the
// list follows the inbox, and one dismissed from the list is acknowledged to the service.
void notifications_sync(App& app, Cloud_State& c) {
    std::vector<Notif_Item>& list = notif_items(app);
    auto ours = [&](int64_t id) {
        return std::find(c.listed.begin(), c.listed.end(), id) != c.listed.end();
    };
    for (int64_t id : c.listed)
        if (std::none_of(list.begin(), list.end(), [&](const Notif_Item& n) { return n.id == id; }))
            inbox_ack(&c.account, id);
    std::vector<Notif_Item> want;
    for (const Notif_Item& n : list)
        if (!ours(n.id)) want.push_back(n);
    std::vector<int64_t> ids;
    for (const Inbox_Item& it : c.account.inbox.items) {
        want.push_back({it.id, it.kind, it.data.empty() ? "{}" : it.data, it.created});
        ids.push_back(it.id);
    }
    c.listed = std::move(ids);
    auto same = [](const Notif_Item& x, const Notif_Item& y) { return x.id == y.id; };
    if (want.size() != list.size() || !std::equal(want.begin(), want.end(), list.begin(), same)) {
        list = std::move(want);
        mark_all_dirty(app);
    }
}

} // namespace

Cloud_State& cloud_state(App& app) {
    if (!app.cloud.p) {
        app.cloud.p = new Cloud_State;
        app.cloud.free = cloud_free;
        app.cloud.p->app = &app;
    }
    return *app.cloud.p;
}

int64_t account_unread(const App& app) {
    const Cloud_State* c = app.cloud.p;
    return c && c->started ? (int64_t)c->account.inbox.items.size() : 0;
}

void cloud_free(Cloud_State* c) {
    if (c->started) client_stop(&c->client, nullptr);
    notecloud::nc_end(c->notes);
    notes_sync_end();
    {
        // A key file being written is not lost to the quit, and its thread does not outlive
        // the crypto library it seals with.
        std::unique_lock<std::mutex> l(c->writes->lock);
        c->writes->ended.wait(l, [&] { return c->writes->running == 0; });
    }
    account_free(&c->account);
    for (std::string& f : c->fields) wipe(f);
    delete c;
}

void account_end(App& app) {
    if (!app.cloud.p) return;
    cloud_free(app.cloud.p);
    app.cloud.p = nullptr;
}

Cloud_Writes::~Cloud_Writes() {
    for (auto& [path, f] : failed) wipe(f.bytes);
}

std::string keys_unsaved(Cloud_State& c) {
    std::lock_guard<std::mutex> g(c.writes->lock);
    return c.writes->failed.empty() ? std::string() : c.writes->failed.begin()->second.why;
}

bool account_begin(App& app) {
    Cloud_State& c = cloud_state(app);
    if (c.started) return true;
    std::string address = service_address, key = service_key;
    if (env_set("KIVO_TEST") && env_set("KIVOTERM_HOME")) {
        address = env_text("KIVOTERM_CLOUD_ADDR");
        key = env_text("KIVOTERM_CLOUD_KEY");
        if (address.empty() || key.empty()) return false;
    }
    if (!aead_self_test()) return false;
    std::string folder = cloud_folder();
    if (folder.empty() || !kivocloud::make_folders(folder)) return false;
    c.files = key_store_make(folder);
    c.files.write = account_write;
    c.files.remove = account_remove;
    c.files.data = &c.writes;

    Account& a = c.account;
    a.client = &c.client;
    a.files = &c.files;
    a.changed_hook = changed_hook;
    a.on_forget = forgotten;
    a.event_hook = cloud_event;
    a.hook_data = &app;
    c.convs.account = &a;
    c.convs.on_message = conv_message_notice;
    c.convs.hook_data = &app;
    c.people.account = &a;
    std::string data = app_dir_parts(App_Dir_Kind::Data);
    if (!data.empty()) c.convs.spool_dir = data + "/conv-spool";
    // Texts waiting to be sent survive a restart or a crash, sealed in the cloud folder.
    c.convs.outbox_path = folder + "/outbox";
    c.convs.outbox_folder = folder;
    a.inbox.notice = notice;
    a.inbox.notice_data = &app;
    std::string host = env_text("HOSTNAME");
    a.device_name = host.empty() ? "KivoTerm on Linux" : host;

    c.client.address = address;
    c.client.server_key = key;
    c.client.build = std::string("kivoterm-") + build_version + "-Linux";
    c.client.wake = [](void*) { main_wake(); };
    c.client.key_loader = keys_load;
    c.client.key_loader_data = &a;
    if (!client_start(&c.client)) {
        a.client = nullptr;
        return false;
    }
    c.started = true;
    return true;
}

bool conv_notice_text(const People& people, const Conversation& conv, const Message& m, int64_t now,
                      std::string* title, std::string* body, std::string* toast_title,
                      std::string* toast_body) {
    if (m.mine || !m.opened) return false;
    for (const Person& p : people.persons)
        if (p.account_id == m.from && (p.muted_until == -1 || p.muted_until > now)) return false;
    // Who wrote: the person of a direct conversation; in a group the sender, as a contact or
    // by the handle or name the group lists.
    const std::string& who = conv.peer.empty() ? m.from : conv.peer;
    std::string name;
    for (const Person& p : people.persons)
        if (!who.empty() && p.account_id == who) name = person_name(p);
    if (conv.peer.empty())
        for (const Member& mem : conv.members)
            if (name.empty() && !who.empty() && mem.account_id == who)
                name = mem.kivo_name.empty() ? mem.name : mem.kivo_name;
    if (name.empty()) name = conv.peer_name.empty() ? "A contact" : conv.peer_name;
    *title = "New message";
    *body = "From " + name;
    *toast_title = name;
    *toast_body = m.files.empty() ? m.text : "sent you " + conv_file_safe_name(m.files[0].name);
    return true;
}

void conv_message_notice(Convs*, Conversation* conv, const Message& m, void* a) {
    App& app = *static_cast<App*>(a);
    mark_all_dirty(app);
    main_wake();
    std::string title, body, toast_title, toast_body;
    if (!conv_notice_text(cloud_state(app).people, *conv, m, int64_t(::time(nullptr)), &title,
                          &body, &toast_title, &toast_body))
        return;
    notice_post_quiet(app, title, body);
    // The toast is for a person at this program: none while another program has the input
    // focus, nor while the chat panel, which shows the message itself, has it.
    auto panel = [&](Panel_Kind k) {
        Window* pw = app.hooks.panel_window ? app.hooks.panel_window(app, k) : nullptr;
        return pw && pw->has_focus;
    };
    if (panel(Panel_Kind::Chat)) return;
    const bool focused = (app.wins.focused && app.wins.focused->has_focus) ||
                         panel(Panel_Kind::Prefs) || panel(Panel_Kind::Question) ||
                         panel(Panel_Kind::People);
    if (!focused) return;
    uikit::Toast_Action none[2] = {};
    uikit::toast_push(toasts(app), conv->conv_id, toast_title, none, toast_body, toast_title);
}

void account_notice_text(std::string_view kind, std::string_view data_json, std::string* title,
                         std::string* body) {
    Json v;
    if (!json_parse(data_json.empty() ? "null" : data_json, &v)) v = Json();
    struct Row {
        std::string_view kind, title, key;
    };
    static constexpr Row rows[] = {
        {"key_granted", "A computer was approved for your account", "device_name"},
        {"device_added", "A new computer signed in to your account", "device_name"},
        {"recovery_mode", "Your account's recovery changed", "device_name"},
        {"recovery_code", "Your account's recovery changed", "device_name"},
        {"contact_request", "Someone wants to be your contact", "name"},
        {"contact_accepted", "Your contact request was accepted", "name"},
        {"conv_added", "You were added to a conversation", ""},
    };
    title->clear();
    body->clear();
    for (const Row& r : rows) {
        if (r.kind != kind) continue;
        title->assign(r.title);
        if (!r.key.empty()) *body = json_str(&v, r.key);
        if (body->empty() && r.key == "name") *body = json_str(&v, "kivo_name");
        return;
    }
}

void account_field_type(Cloud_State& c, Account_Field f, uint32_t cp) {
    if (f == Account_Field::None || size_t(f) >= account_field_count || cp < 0x20) return;
    std::string& s = c.fields[size_t(f)];
    if (s.size() > 255) return;
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = base::replacement_char;
    base::utf8_append(s, cp);
}

void account_field_backspace(Cloud_State& c, Account_Field f) {
    if (f == Account_Field::None || size_t(f) >= account_field_count) return;
    std::string& s = c.fields[size_t(f)];
    if (s.empty()) return;
    size_t n = 1;
    if (uint8_t(s.back()) >= 0x80) {
        for (size_t back = 1; back <= 4 && back <= s.size(); ++back) {
            uint8_t b = uint8_t(s[s.size() - back]);
            if (b >= 0x80 && b <= 0xBF) continue;
            base::Utf8_Decoded d = base::utf8_decode(s, s.size() - back);
            if (d.len == back) n = back;
            break;
        }
    }
    wipe(s.data() + s.size() - n, n);
    s.resize(s.size() - n);
}

void account_act(App& app, int code, int64_t index) {
    Cloud_State& c = cloud_state(app);
    Account& a = c.account;
    if (a.busy && (code == 1 || code == 2 || code == 8 || code == 10)) return;
    auto field = [&](Account_Field f) -> std::string& { return c.fields[size_t(f)]; };
    switch (code) {
    case 1:
        if (!c.started && !account_begin(app)) {
            say(&a, Note::Not_Configured);
            break;
        }
        if (!a.keys_read) set_text(&a.queued_address, field(Account_Field::Email), false);
        else account_ask_code(&a, field(Account_Field::Email));
        break;
    case 2:
        account_check_code(&a, field(Account_Field::Code));
        clear_field(c, Account_Field::Code);
        break;
    case 3: account_start_over(&a); break;
    case 4:
        if (a.step == Step::Choose && a.easy_available) {
            a.choice = 1;
            a.changed = true;
            account_keys_check(&a);
        }
        break;
    case 5:
        if (a.step == Step::Choose) {
            a.choice = 2;
            a.changed = true;
            account_keys_check(&a);
        }
        break;
    case 6:
        if (!a.recovery_code.empty()) {
            clip_set(app, a.recovery_code);
            c.copied = true;
        }
        break;
    case 7:
        account_sheet_back(&a);
        c.copied = false;
        break;
    case 8:
        account_groups_check(&a, field(Account_Field::Group_A), field(Account_Field::Group_B));
        clear_field(c, Account_Field::Group_A);
        clear_field(c, Account_Field::Group_B);
        c.copied = false;
        break;
    case 9:
        if (a.keys_read && a.keys.locked && !a.keys.has_account) {
            a.step = Step::Enter_Recovery;
            say(&a, Note::None);
        }
        break;
    case 10:
        account_unlock(&a, field(Account_Field::Recovery));
        clear_field(c, Account_Field::Recovery);
        break;
    case 11:
        if (a.step == Step::Enter_Recovery) {
            a.step = Step::Email;
            say(&a, Note::None);
        }
        break;
    case 12:
        account_sign_out(&a);
        for (int f = 0; f < account_field_count; ++f) clear_field(c, Account_Field(f));
        break;
    case 13:
        if (index >= 0 && size_t(index) < a.devices.size())
            device_remove_other(&a, a.devices[size_t(index)].fingerprint);
        break;
    case 14:
        if (index >= 0 && size_t(index) < a.inbox.items.size())
            inbox_ack(&a, a.inbox.items[size_t(index)].id);
        break;
    case 15: inbox_ack_all(&a); break;
    default: break;
    }
    redraw(app);
}

void account_poll(App& app) {
    Cloud_State& c = cloud_state(app);
    if (!c.start_looked) {
        c.start_looked = true;
        // A computer that never used the cloud starts no client until the person signs in.
        if (folder_exists(cloud_folder())) account_begin(app);
    }
    if (!c.started) {
        // A home that never used the cloud: only the notepad's sync in its test mode.
        notes_cloud_tick(app, c);
        return;
    }
    account_tick(&c.account);
    convs_tick(&c.convs);
    people_fetch(&c.people);
    notes_cloud_tick(app, c);
    notifications_sync(app, c);
    writes_tick(c);
    troubles_tell(c);
    // A service that is reached but not trusted is said once, as a notice and on the page.
    const bool trouble = !service_trouble(&c.account).empty();
    if (trouble != c.trouble_told) {
        c.trouble_told = trouble;
        if (trouble)
            notice_post_quiet(app, "Can't reach the cloud service securely",
                              service_trouble(&c.account));
        c.account.changed = true;
    }
    if (c.convs.changed || c.people.changed) {
        c.convs.changed = c.people.changed = false;
        c.account.changed = true;
    }
    if (c.account.changed) {
        c.account.changed = false;
        mark_all_dirty(app);
        ++c.version;
    }
}

} // namespace app
