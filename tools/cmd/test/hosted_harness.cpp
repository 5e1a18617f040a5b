// Hosted runs for tests. See hosted_harness.h.
#include "tools/cmd/test/hosted_harness.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "tools/cmd/kt/lib/host.h"
#include "tools/cmd/test/run_program.h"

namespace kt_test {

namespace {

using Clock = std::chrono::steady_clock;

void drain(int fd, std::string& keep, size_t cap, std::atomic<size_t>* total) {
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            if (keep.size() < cap) keep.append(buf, std::min(size_t(n), cap - keep.size()));
            if (total) total->fetch_add(size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    close(fd);
}

Hosted_Result run(const kt::Tool_Cmd* row, std::string_view name,
                  const std::vector<std::string>& args, const Hosted_Options& opt) {
    signal(SIGPIPE, SIG_IGN);
    Hosted_Result r;
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return r;
    kt::Host_Job job;
    job.in = kt::fd_stream(in[0]);
    job.out = kt::fd_stream(out[1]);
    job.err = kt::fd_stream(err[1]);
    if (!opt.folder.empty()) {
        job.cwd_set = true;
        job.cwd_fd = open(opt.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        job.cwd_text = opt.folder;
    }
    job.env_set = opt.env_set;
    job.env = opt.env;

    std::atomic<size_t> out_total{0};
    std::thread out_reader(drain, out[0], std::ref(r.out), opt.out_cap, &out_total);
    std::thread err_reader(drain, err[0], std::ref(r.err), opt.out_cap, nullptr);
    std::thread writer([&] {
        size_t done = 0;
        while (done < opt.in.size()) {
            ssize_t n = write(in[1], opt.in.data() + done, opt.in.size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
        if (!opt.keep_stdin_open) {
            close(in[1]);
            in[1] = -1;
        }
    });

    std::vector<std::string_view> views(args.begin(), args.end());
    Clock::time_point ended;
    std::atomic<bool> done{false};
    std::thread command([&] {
        r.status =
            row ? kt::hosted_run(job, row, row->name, views) : kt::hosted_start(job, name, views);
        ended = Clock::now();
        done.store(true);
    });
    Clock::time_point cancelled;
    if (opt.cancel_after_ms >= 0) {
        // On a loaded machine the command may need a while to write anything: wait for the
        // output the caller asked for (or for the end of the run) before the delay starts.
        while (opt.cancel_after_out > 0 && out_total.load() < opt.cancel_after_out && !done.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(opt.cancel_after_ms));
        cancelled = Clock::now();
        job.cancel.store(true);
        if (opt.abandon) job.abandoned.store(true);
    }
    command.join();
    writer.join();
    if (in[1] >= 0) close(in[1]);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    out_reader.join();
    err_reader.join();
    r.out_total = out_total.load();
    if (job.cwd_fd >= 0) close(job.cwd_fd);
    r.crashed = job.point.crashed;
    kt::host_heap_release(job.heap); // after a crash the runner leaves it to its caller
    if (opt.cancel_after_ms >= 0)
        r.ms_after_cancel = std::chrono::duration<double, std::milli>(ended - cancelled).count();
    return r;
}

} // namespace

Hosted_Result run_hosted(std::string_view name, const std::vector<std::string>& args,
                         const Hosted_Options& opt) {
    return run(nullptr, name, args, opt);
}

Hosted_Result run_hosted_row(const kt::Tool_Cmd& row, const std::vector<std::string>& args,
                             const Hosted_Options& opt) {
    return run(&row, row.name, args, opt);
}

int check_corpus(std::string_view name, const std::string& corpus_text,
                 const std::map<std::string, std::string>& inputs, const std::string& reference,
                 const std::string& folder,
                 std::vector<std::string> (*args_of)(const std::string& rest)) {
    std::istringstream corpus(corpus_text);
    int ran = 0;
    for (std::string line; std::getline(corpus, line);) {
        if (line.empty() || line[0] == '#') continue;
        // A line where we differ on purpose still runs ours, under the sanitizers of the test
        // build: only the comparison is left out.
        size_t differs = line.find("\tdiffers:");
        bool compared = differs == std::string::npos;
        if (!compared) line.resize(differs);
        size_t t = line.find('\t');
        EXPECT_NE(t, std::string::npos) << line;
        if (t == std::string::npos) continue;
        auto in = inputs.find(line.substr(0, t));
        EXPECT_NE(in, inputs.end()) << line;
        if (in == inputs.end()) continue;
        SCOPED_TRACE(line);
        std::vector<std::string> args = args_of(line.substr(t + 1));
        Hosted_Options opt;
        opt.in = in->second;
        opt.folder = folder;
        opt.env_set = true;
        opt.env = {"LC_ALL=C", "PATH=/usr/bin:/bin"};
        Hosted_Result ours = run_hosted(name, args, opt);
        EXPECT_FALSE(ours.crashed);
        if (!compared) continue;
        std::vector<std::string> argv{std::string(name)};
        argv.insert(argv.end(), args.begin(), args.end());
        Run_Output ref = run_program(argv, in->second, {}, folder, 1 << 20, reference);
        EXPECT_EQ(ours.out, ref.out);
        EXPECT_EQ(ours.err, ref.err);
        EXPECT_EQ(ours.status, ref.status);
        ran++;
    }
    return ran;
}

} // namespace kt_test
