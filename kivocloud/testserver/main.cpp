// kivocloud-testserver: the loopback cloud service as a program, for running the terminal
// against it by hand or from end-to-end tests. It prints the environment that points the
// terminal at it, then serves until SIGTERM or SIGINT:
//   kivocloud-testserver [--port N] [--state DIR] [--private-account EMAIL]...
// With --state it keeps its key and everything it was given in DIR: started again on it, it is
// the same service (the same key, accounts, documents and conversations).
//   KIVOTERM_CLOUD_ADDR=127.0.0.1:P KIVOTERM_CLOUD_KEY=<44 Base64 characters>
// then "account EMAIL RECOVERY-CODE" for each account made with private recovery, and
// "mail EMAIL CODE" for each sign-in code mailed while it serves.
// Covered by kivocloud/test/client_test.cpp (the server it runs).
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/number.h"
#include "kivocloud/testserver/server.h"

int main(int argc, char** argv) {
    int64_t port = 0;
    std::vector<std::string> private_accounts;
    std::string state;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--private-account") == 0 && i + 1 < argc) {
            private_accounts.emplace_back(argv[++i]);
            continue;
        }
        if (std::strcmp(argv[i], "--state") == 0 && i + 1 < argc && argv[i + 1][0]) {
            state = argv[++i];
            continue;
        }
        if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc &&
            base::parse_int(argv[i + 1], &port) && port >= 0 && port <= 65535) {
            ++i;
            continue;
        }
        std::fprintf(stderr, "kivocloud-testserver: usage: kivocloud-testserver [--port N] "
                             "[--state DIR] [--private-account EMAIL]...\n");
        return 2;
    }
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr); // the server's threads leave both to the wait
    kivocloud::testserver::Server s;
    s.state_dir = state;
    // As the client gives up on a silent service, the service gives up on a silent client.
    s.silence_ns = int64_t(75) * 1'000'000'000;
    if (!kivocloud::testserver::server_start(&s, int(port))) {
        if (!state.empty())
            std::fprintf(stderr, "kivocloud-testserver: cannot serve from %s on 127.0.0.1:%lld\n",
                         state.c_str(), (long long)port);
        else
            std::fprintf(stderr, "kivocloud-testserver: cannot listen on 127.0.0.1:%lld\n",
                         (long long)port);
        return 1;
    }
    std::printf("KIVOTERM_CLOUD_ADDR=%s KIVOTERM_CLOUD_KEY=%s\n",
                kivocloud::testserver::server_address(&s).c_str(), s.public_key_b64.c_str());
    for (const std::string& email : private_accounts) {
        std::string code;
        if (!kivocloud::testserver::server_add_private_account(&s, email, &code)) return 1;
        std::printf("account %s %s\n", email.c_str(), code.c_str());
    }
    s.print_mail = true;
    std::fflush(stdout);
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {}
    kivocloud::testserver::server_stop(&s);
    return 0;
}
