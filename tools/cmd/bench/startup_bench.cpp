// Start-up cost of a command: `kivotool true` beside /bin/true and `busybox true`, measured by
// hyperfine in one run (no shell in between), printed with the ratios.
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The "mean" figures of hyperfine's JSON export, in the order of the commands.
std::vector<double> means(const std::string& json) {
    std::vector<double> out;
    size_t at = 0;
    while ((at = json.find("\"mean\":", at)) != std::string::npos) {
        at += 7;
        out.push_back(std::strtod(json.c_str() + at, nullptr));
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    std::string tool = std::string(KIVO_BIN_DIR) + "/kivotool";
    if (argc > 1) tool = argv[1];
    std::string busybox = "/usr/bin/busybox";
    bool have_busybox = access(busybox.c_str(), X_OK) == 0;
    char json_path[] = "/tmp/kt-startup-XXXXXX";
    int fd = mkstemp(json_path);
    if (fd < 0) return 1;
    close(fd);
    std::vector<std::string> args = {"hyperfine",     "-N",      "--warmup",     "100",
                                     "--runs",        "2000",    "--style",      "none",
                                     "--export-json", json_path, tool + " true", "/bin/true"};
    if (have_busybox) args.push_back(busybox + " true");
    std::vector<char*> cargs;
    for (std::string& a : args) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", 1);
        dup2(null, 1);
        execvp("hyperfine", cargs.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::ifstream in(json_path);
    std::stringstream ss;
    ss << in.rdbuf();
    unlink(json_path);
    std::vector<double> m = means(ss.str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || m.size() < 2) {
        std::fprintf(stderr, "startup_bench: hyperfine did not run (is it installed?)\n");
        return 1;
    }
    std::printf("start-up, mean of 2000 runs (hyperfine, no shell)\n");
    std::printf("  kivotool true   %8.1f us\n", m[0] * 1e6);
    std::printf("  /bin/true       %8.1f us   kivotool / true    = %.2f\n", m[1] * 1e6,
                m[0] / m[1]);
    if (have_busybox && m.size() >= 3)
        std::printf("  busybox true    %8.1f us   kivotool / busybox = %.2f\n", m[2] * 1e6,
                    m[0] / m[2]);
    return 0;
}
