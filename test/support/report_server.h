// A loopback report server for the window tests, written in Python: it answers the ticket
// request with a given answer, takes uploads with 204 and records every request; stopped with
// its record. Used by the crash card's and the report card's tests.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kivo_test {

inline std::string report_server_read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// Answers GET /ticket with the ticket and bits of argv[3], anything else with 204; every
// request is appended to argv[1] as "METHOD PATH LENGTH\nBODY\n"; the port goes to argv[2].
inline constexpr const char* report_server_py = R"(import http.server, sys
log, port_file, answer = sys.argv[1], sys.argv[2], sys.argv[3].encode()
class H(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a): pass
    def record(self, body):
        with open(log, "ab") as f:
            f.write(("%s %s %d\n" % (self.command, self.path, len(body))).encode() + body + b"\n")
    def do_GET(self):
        self.record(b"")
        self.send_response(200 if self.path.endswith("/ticket") else 404)
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.record(body)
        self.send_response(204)
        self.end_headers()
s = http.server.HTTPServer(("127.0.0.1", 0), H)
open(port_file + ".tmp", "w").write(str(s.server_address[1]))
import os; os.rename(port_file + ".tmp", port_file)
s.serve_forever()
)";

struct Report_Server {
    std::string dir, log, port_file, address; // address: "http://127.0.0.1:PORT"
    pid_t pid = -1;
    Report_Server(const std::string& folder, const std::string& answer)
        : dir(folder), log(folder + "/requests"), port_file(folder + "/port") {
        const std::string script = folder + "/server.py";
        if (!(std::ofstream(script, std::ios::binary) << report_server_py)) {
            std::fprintf(stderr, "report server: cannot write %s\n", script.c_str());
            std::abort();
        }
        pid = fork();
        if (pid == 0) {
            execlp("python3", "python3", script.c_str(), log.c_str(), port_file.c_str(),
                   answer.c_str(), (char*)nullptr);
            _exit(127);
        }
        if (port_ready()) address = "http://127.0.0.1:" + report_server_read(port_file);
    }
    ~Report_Server() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    std::string requests() const { return report_server_read(log); }
    bool port_ready() const {
        for (int i = 0; i < 400; ++i) {
            if (std::filesystem::exists(port_file)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
};

} // namespace kivo_test
