// The store operations the panels' actions go through: the demo's, or the signed-in account's
// requests to the service (look-ups, contact requests, read marks), each answer dropped when the
// account changed in between. Covered by src/app/people/test/people_live_test.cpp.
#include "kivocloud/account.h"
#include "kivocloud/client.h"
#include "kivocloud/json.h"
#include "src/app/account/account.h"
#include "src/app/core/app.h"
#include "src/app/people/people.h"
#include "src/app/people/people_internal.h"

namespace app {

namespace {

// A request of the people views on the signed-in account; its answer is dropped when the account
// changed in between (signed out, another account).
struct Live_Call {
    App* app;
    uint64_t generation;
    void (*answer)(App& app, kivocloud::Request* r, Live_Call* call);
    void (*found)(void* data, bool ok, std::string_view account_id) = nullptr;
    void* data = nullptr;
};

void live_done(kivocloud::Request* r, void*) {
    auto* c = static_cast<Live_Call*>(r->user_data);
    if (cloud_state(*c->app).account.generation == c->generation && c->answer)
        c->answer(*c->app, r, c);
    delete c;
}

void live_call(App& app, std::string_view op, const std::string& args, Live_Call* c) {
    Cloud_State& cloud = cloud_state(app);
    if (!cloud.account.client) {
        delete c;
        return;
    }
    c->app = &app;
    c->generation = cloud.account.generation;
    kivocloud::call(cloud.account.client, op, args, live_done, c, true, false);
}

std::string quoted(std::string_view text) { return "\"" + kivocloud::json_escape(text) + "\""; }

} // namespace

peopleview::Store_Ops store_ops(App& app) {
    if (people_state(app).demo) return demo_ops(app);
    peopleview::Store_Ops o;
    o.user = &app;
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
                                    if (r->ok && kivocloud::result(r, &v))
                                        id = kivocloud::json_str(&v, "account_id");
                                    if (call->found)
                                        call->found(call->data, r->ok,
                                                    r->ok ? std::string_view(id)
                                                          : std::string_view(r->error));
                                }};
        c->found = found;
        c->data = data;
        live_call(*static_cast<App*>(u), "account.find", "{\"kivo_name\":" + quoted(name) + "}", c);
    };
    o.request = [](void* u, std::string_view id, std::string_view) {
        auto* c = new Live_Call{nullptr, 0, [](App& a, kivocloud::Request* r, Live_Call*) {
                                    chat_say(a, r->ok ? std::string("asked") : r->error);
                                }};
        live_call(*static_cast<App*>(u), "contact.request", "{\"account_id\":" + quoted(id) + "}",
                  c);
    };
    // How far the user has read; no answer is awaited.
    o.conv_read = [](void* u, std::string_view conv, int64_t seq) {
        live_call(*static_cast<App*>(u), "conv.read",
                  "{\"conv_id\":" + quoted(conv) + ",\"seq\":" + std::to_string(seq) + "}",
                  new Live_Call{nullptr, 0, nullptr});
    };
    return o;
}

} // namespace app
