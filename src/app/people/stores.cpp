// The store operations the panels' actions go through: the demo's, or the signed-in account's
// requests to the service (look-ups, contact requests, read marks), each answer dropped when the
// account changed in between. Covered by src/app/people/test/people_live_test.cpp.
#include <algorithm>
#include <utility>

#include "kivocloud/account.h"
#include "kivocloud/client.h"
#include "kivocloud/conv.h"
#include "kivocloud/json.h"
#include "kivocloud/people.h"
#include "src/app/account/account.h"
#include "src/app/cards/notice_post.h"
#include "src/app/core/app.h"
#include "src/app/people/people.h"
#include "src/app/people/people_internal.h"

namespace app {

namespace {

// A request of the people views on the signed-in account; its answer is dropped when the account
// changed in between (signed out, another account).
struct Live_Call {
    // live_call fills in app and generation, so callers build the call with null and 0 there.
    App* app;
    uint64_t generation;
    // May be null when the caller awaits no reply, as conv_read does; live_done then only frees
    // the call.
    void (*answer)(App& app, kivocloud::Request* r, Live_Call* call);
    // Used by find_name alone: on success the last argument is the account id, on failure the
    // service's error code.
    void (*found)(void* data, bool ok, std::string_view account_id) = nullptr;
    void* data = nullptr;
};

// Once a request is sent this is where its Live_Call ends: the call comes back through user_data,
// runs its answer if it still applies, and is freed.
void live_done(kivocloud::Request* r, void*) {
    auto* c = static_cast<Live_Call*>(r->user_data);
    // A call sent under generation 4 whose reply comes in under 5 skips its answer, so one
    // account's data never reaches the views of the next.
    if (cloud_state(*c->app).account.generation == c->generation && c->answer)
        c->answer(*c->app, r, c);
    // Freed on the dropped path too, so an answer must not keep the pointer it was given.
    delete c;
}

// Takes ownership of c in each case. Without a client the call is freed at once and neither answer
// nor found runs, so a caller cannot count on hearing back.
void live_call(App& app, std::string_view op, const std::string& args, Live_Call* c) {
    Cloud_State& cloud = cloud_state(app);
    if (!cloud.account.client) {
        delete c;
        return;
    }
    // Both fields are set before the request goes out, because live_done reads them to decide
    // whether the reply still counts.
    c->app = &app;
    c->generation = cloud.account.generation;
    kivocloud::call(cloud.account.client, op, args, live_done, c, true, false);
}

// A JSON string literal with its quotes. Names and ids are joined into the arguments by hand, so
// each must pass through here or a quote inside one would end the string early.
std::string quoted(std::string_view text) { return "\"" + kivocloud::json_escape(text) + "\""; }

// u is the Store_Ops user pointer, which store_ops sets to the App; the state is looked up at each
// call instead of being kept.
Cloud_State& cloud_of(void* u) { return cloud_state(*static_cast<App*>(u)); }

// Null when the account has no conversation with this id, so the operations below test the result
// and do nothing for an id that has gone.
kivocloud::Conversation* cloud_conv(void* u, std::string_view id) {
    return kivocloud::conv_find(&cloud_of(u).convs, id);
}

} // namespace

namespace {

// Texts queued for a handle go to that contact once the contact list has it (with its key); a
// handle the list, once fetched, does not have as a contact fails.
void outbox_resolve(Cloud_State& c) {
    for (size_t i = 0; i < c.convs.outbox.size(); ++i) {
        const kivocloud::Outbox_Item& it = c.convs.outbox[i];
        // An empty `to` means the text is not waiting on a handle, and a failed one has already
        // had its verdict.
        if (it.to.empty() || it.failed) continue;
        const kivocloud::Person* found = nullptr;
        for (const kivocloud::Person& p : c.people.persons)
            if (p.state == kivocloud::Person_State::Contact && p.kivo_name == it.to) found = &p;
        // A contact with a key resolves the text at once. Otherwise a verdict waits until the list
        // is loaded, not being fetched and not stale: while a fetch runs, a handle that is missing
        // stays queued instead of failing too early.
        if (found && found->has_pub)
            kivocloud::out_resolve(&c.convs, it.id, found->account_id, found->pub);
        else if (c.people.loaded && !c.people.fetching && !c.people.stale)
            // A contact the list gives no key for cannot be written to safely.
            kivocloud::out_settle(&c.convs, it.id, false, found ? "no_key" : "not_a_contact");
    }
}

} // namespace

// Can run any number of times, since it only assigns the same hooks again; store_ops calls it
// whenever it builds the live operations. Without cloud state it does nothing.
void people_hooks_install(App& app) {
    if (!app.cloud.p) return;
    Cloud_State& c = cloud_state(app);
    kivocloud::People& p = c.people;
    // Comes back as the last argument of the people hooks, which capture nothing and find the App
    // through it.
    p.hook_data = &app;
    // The link or code the service makes is what the Add sheet shows.
    p.on_invite_made = [](kivocloud::People*, const kivocloud::Invite& made, void* d) {
        peopleview::People_View& v = people_state(*static_cast<App*>(d)).view;
        if (!v.open) return; // the sheet asks again when it opens
        // A code is shown as the bare token, while any other kind becomes a link made of the
        // host's prefix followed by the token.
        if (made.kind == "code") v.code = made.token;
        else v.link = v.host.link_prefix + made.token;
        if (v.host.on_changed) v.host.on_changed(v.host.user);
    };
    p.on_invite_used = [](kivocloud::People*, std::string_view, std::string_view name, void* d) {
        App& a = *static_cast<App*>(d);
        // With no name given the line reads "You and they are friends now."
        const std::string who = name.empty() ? std::string("they") : std::string(name);
        say(a, "You and " + who + " are friends now.", 0);
        people_redraw(a);
    };
    // A group the account was taken out of by another member: the person is told.
    c.convs.on_gone = [](kivocloud::Convs*, kivocloud::Conversation* conv, void* d) {
        // Only groups are announced; a direct conversation or the one with oneself ends without a
        // notice.
        if (conv->is_direct || conv->is_self) return;
        App& a = *static_cast<App*>(d);
        const std::string name = conv->title.empty() ? std::string("a group") : conv->title;
        notice_post_quiet(a, "You were removed from a group", name, "conv:" + conv->conv_id);
        say(a, "You are no longer in " + name + ".", 0);
        people_redraw(a);
    };
    // Runs when the account is forgotten. The panel is closed first, then the typed text, the
    // choice and the copied lists are emptied, so that the redraw at the end has nothing left of
    // the old account to show.
    c.forgotten = [](App& a) {
        // The panels showed the account's people and conversations: they let go of them.
        People_State& ps = people_state(a);
        people_close(a);
        ps.view.menu_open = false;
        kivocloud::wipe(ps.chat.typed);
        ps.chat.chosen.clear();
        ps.own_handle.clear();
        ps.store.people.clear();
        ps.store.invites.clear();
        ps.convs.list.clear();
        ps.convs.outbox.clear();
        ps.convs.changed = true;
        people_redraw(a);
    };
}

// Copies one way, from the account's state to the views', replacing whole lists. Two things
// differ: want_list travels back as a request for a fresh list, and read marks are merged. The
// demo's store is left alone, as is everything while the account is not ready.
void people_live_sync(App& app) {
    People_State& ps = people_state(app);
    if (ps.demo || !account_ready(app)) return;
    Cloud_State& c = cloud_state(app);
    peopleview::People& store = ps.store;
    // The copy keeps what only the views hold (the list's staleness the frame hands on).
    if (store.want_list) c.people.stale = true;
    // Cleared once handed on, so one wish from the view marks the list stale once and not at every
    // sync.
    store.want_list = false;
    store.people = c.people.persons;
    store.invites = c.people.invites;
    // The message is moved out, so it is passed on a single time; with nothing new, a line already
    // in the view's store stays.
    if (!c.people.say.empty()) store.say = std::exchange(c.people.say, std::string());
    peopleview::Convs& convs = ps.convs;
    convs.own_id = kivocloud::own_id(&c.convs);
    // Read marks made here stand until the store's own catch up.
    std::vector<std::pair<std::string, int64_t>> read;
    // Must be collected before the list is cleared below, or the marks made in the view would be
    // lost.
    for (const peopleview::Conversation& v : convs.list) read.emplace_back(v.id, v.read_seq);
    convs.list.clear();
    for (const kivocloud::Conversation* k : c.convs.convs) {
        peopleview::Conversation v;
        v.id = k->conv_id;
        v.direct = k->is_direct, v.is_self = k->is_self, v.gone = k->gone;
        v.peer = k->peer, v.title = k->title;
        v.members = k->members;
        for (const kivocloud::Message& m : k->messages)
            v.messages.push_back({m.seq, m.from, m.text, m.opened, m.deleted, m.mine, m.again});
        // The later mark wins in the loop that follows: read to 12 here and 9 in the account's
        // copy gives 12, while 15 there gives 15. Without this a conversation just read would turn
        // unread again until the service answered.
        v.read_seq = k->read_seq, v.last_seq = k->last_seq;
        for (const auto& [id, seq] : read)
            if (id == v.id) v.read_seq = std::max(v.read_seq, seq);
        // The views know no "no generation" value, so it becomes 0; key_held tells separately
        // whether there is a key.
        v.generation = k->gen == kivocloud::no_gen ? 0 : k->gen;
        v.key_held = k->has_key;
        convs.list.push_back(std::move(v));
    }
    // Runs before the outbox is copied, so texts it resolves or fails show their new state in this
    // same sync.
    outbox_resolve(c);
    convs.outbox.clear();
    for (const kivocloud::Outbox_Item& it : c.convs.outbox)
        convs.outbox.push_back({it.id, it.conv_id, it.text, it.failed, it.error});
    convs.pubs.clear();
    for (const auto& [id, key] : c.convs.pubs) {
        peopleview::Public_Key k;
        k.account_id = id;
        std::copy(key.begin(), key.end(), k.key);
        convs.pubs.push_back(k);
    }
    convs.error = c.convs.error;
}

namespace {

// The lambdas capture nothing and reach the account through u, so copies of the operations hold no
// pointer into the account's state.
void live_people_ops(peopleview::Store_Ops& o) {
    o.contact_accept = [](void* u, std::string_view id) {
        kivocloud::contact_accept(&cloud_of(u).people, id);
    };
    o.contact_drop = [](void* u, std::string_view id) {
        kivocloud::contact_drop(&cloud_of(u).people, id);
    };
    o.contact_mute = [](void* u, std::string_view id, int64_t until) {
        kivocloud::contact_mute(&cloud_of(u).people, id, until);
    };
    o.block_set = [](void* u, std::string_view id, bool on) {
        kivocloud::block_set(&cloud_of(u).people, id, on);
    };
    o.friend_set = [](void* u, std::string_view id, bool on) {
        kivocloud::contact_friend_set(&cloud_of(u).people, id, on);
    };
    o.nickname = [](void* u, std::string_view id, std::string_view nick) {
        kivocloud::people_nickname(&cloud_of(u).people, id, nick);
    };
    o.request = [](void* u, std::string_view id, std::string_view name) {
        kivocloud::people_request(&cloud_of(u).people, id, name);
    };
    o.invites_list = [](void* u) { kivocloud::people_invites_fetch(&cloud_of(u).people); };
    o.invite_new = [](void* u, std::string_view kind) {
        kivocloud::invite_new(&cloud_of(u).people, kind);
    };
    o.invite_revoke = [](void* u, std::string_view id) {
        kivocloud::invite_revoke(&cloud_of(u).people, id);
    };
    o.invite_use = [](void* u, std::string_view text) {
        kivocloud::invite_use(&cloud_of(u).people, text);
    };
}

// Operations on an existing conversation find it by id each time and skip an unknown one.
// conv_start and group_make take people's keys instead, as there is no conversation yet.
void live_conv_ops(peopleview::Store_Ops& o) {
    o.conv_send = [](void* u, std::string_view id, std::string_view text) {
        if (kivocloud::Conversation* c = cloud_conv(u, id))
            kivocloud::conv_send(&cloud_of(u).convs, c, text);
    };
    o.conv_start = [](void* u, const peopleview::Person& p, std::string_view text) {
        kivocloud::conv_start_try(&cloud_of(u).convs, p.account_id, p.pub, text);
    };
    // Hands the retry's own result back to the view, unlike the other operations here, which
    // return nothing.
    o.out_retry = [](void* u, int64_t id) {
        return kivocloud::conv_out_retry(&cloud_of(u).convs, id);
    };
    o.out_drop = [](void* u, int64_t id) { kivocloud::out_drop(&cloud_of(u).convs, id); };
    o.group_make = [](void* u, std::string_view title,
                      const std::vector<peopleview::Public_Key>& members) {
        std::vector<kivocloud::Member_Key> keys;
        for (const peopleview::Public_Key& k : members) {
            kivocloud::Member_Key m;
            m.account_id = k.account_id;
            // Keys are 32 raw bytes with no length of their own, so both sides must keep to that
            // size.
            std::copy(k.key, k.key + 32, m.pub);
            keys.push_back(m);
        }
        kivocloud::group_try(&cloud_of(u).convs, title, keys, 0, "");
    };
    o.group_rename = [](void* u, std::string_view id, std::string_view title) {
        if (kivocloud::Conversation* c = cloud_conv(u, id))
            kivocloud::conv_set_title(&cloud_of(u).convs, c, title);
    };
    o.group_add = [](void* u, std::string_view id, const peopleview::Public_Key& k) {
        if (kivocloud::Conversation* c = cloud_conv(u, id))
            kivocloud::conv_member_add(&cloud_of(u).convs, c, k.account_id, k.key);
    };
    o.group_remove = [](void* u, std::string_view id, std::string_view account) {
        if (kivocloud::Conversation* c = cloud_conv(u, id))
            kivocloud::conv_member_remove(&cloud_of(u).convs, c, account);
    };
    o.group_leave = [](void* u, std::string_view id) {
        if (kivocloud::Conversation* c = cloud_conv(u, id))
            kivocloud::conv_leave(&cloud_of(u).convs, c);
    };
}

} // namespace

// The demo is tested first, so it gets neither account hooks nor operations that send requests.
peopleview::Store_Ops store_ops(App& app) {
    if (people_state(app).demo) return demo_ops(app);
    people_hooks_install(app); // before any answer the views' requests bring
    peopleview::Store_Ops o;
    // Each lambda casts this back to an App, so it must point to one that outlives the operations.
    o.user = &app;
    live_people_ops(o);
    live_conv_ops(o);
    // Needs both an account that is ready and a live connection; a signed-in account that is
    // offline counts as not online.
    o.online = [](void* u) {
        App& a = *static_cast<App*>(u);
        return account_ready(a) && kivocloud::connected(&cloud_state(a).account);
    };
    // The account of a Kivo name; a refusal hands on the service's error code instead.
    o.find_name = [](void* u, std::string_view name, void (*found)(void*, bool, std::string_view),
                     void* data) {
        auto* c = new Live_Call{nullptr, 0, [](App& a, kivocloud::Request* r, Live_Call* call) {
                                    (void)a;
                                    std::string id;
                                    kivocloud::Json v;
                                    // id stays empty if the result cannot be read, while the flag
                                    // passed to found still follows r->ok.
                                    if (r->ok && kivocloud::result(r, &v))
                                        id = kivocloud::json_str(&v, "account_id");
                                    // The text handed over points into id or the request, so found
                                    // must copy what it wants to keep past this call.
                                    if (call->found)
                                        call->found(call->data, r->ok,
                                                    r->ok ? std::string_view(id)
                                                          : std::string_view(r->error));
                                }};
        // Set before live_call, which may free c before it returns.
        c->found = found;
        c->data = data;
        live_call(*static_cast<App*>(u), "account.find", "{\"kivo_name\":" + quoted(name) + "}", c);
    };
    // How far the user has read; no answer is awaited.
    o.conv_read = [](void* u, std::string_view conv, int64_t seq) {
        // For conversation c1 read up to 12 the arguments are {"conv_id":"c1","seq":12}; the
        // number goes in unquoted.
        live_call(*static_cast<App*>(u), "conv.read",
                  "{\"conv_id\":" + quoted(conv) + ",\"seq\":" + std::to_string(seq) + "}",
                  new Live_Call{nullptr, 0, nullptr});
    };
    return o;
}

} // namespace app
