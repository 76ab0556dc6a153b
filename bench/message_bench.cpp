// Chat messages into a headless peer (`tavvel-cli serve`, its own process) against nginx
// answering the same request with a static JSON answer, measured in one run with the same
// client:
//  - round trip on a kept-alive connection (median and 99th percentile of N messages),
//  - round trip with a new connection per message, as the transfer client sends them,
//  - messages per second over C kept-alive connections for S seconds,
// and the peer's peak memory. The request is the one the transfer client sends for a text
// message. The peer does all a real one does per message: publishes it, keeps it in its
// history and saves messages.json; nginx (one worker) only answers.
//
//   message_bench --cli PATH [--round-trips N] [--seconds S] [--connections C] [--nginx PATH]

#include "loopback_socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Throws instead of exiting, so unwinding runs the destructors in main's try block and the started
// servers are killed before the message is printed.
[[noreturn]] void fail(const std::string &message) { throw std::runtime_error(message); }

// The length is that of the UTF-8 bytes, as HTTP requires: the cat emoji counts as 4, not 1. No
// Connection header is sent, and HTTP/1.1 then keeps the connection open by default.
std::string messageRequest() {
    // The body TransferClient::sendMessage writes for a text message.
    const std::string body =
        R"({"sender":{"id":"00112233445566778899aabbccddeeff","name":"Bench sender","platform":"linux",)"
        R"("publicKey":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","createdAt":"2024-01-01T00:00:00.000",)"
        R"("avatarEmoji":"🐱"},"senderEndpoint":"127.0.0.1:1","type":"text","content":"Hello from the benchmark",)"
        R"("sentAt":"2024-01-01T00:00:00.000"})";
    return "POST /message HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\nContent-Type: "
           "application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// One client connection that owns its socket and the bytes received on it but not yet used.
class Connection {
public:
    explicit Connection(int port) {
        m_fd = tavvel::test::connectLoopback(port);
        if (m_fd < 0) {
            fail("cannot connect to port " + std::to_string(port) + ": " + std::strerror(errno));
        }
        // Turns off the delay that gathers small writes, which could otherwise hold back a short
        // request and distort the round trip.
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~Connection() { ::close(m_fd); }
    // Not copyable, because two objects with the same descriptor would both close it.
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Sends one request and reads its whole answer; false when the server closed the connection.
    bool exchange(const std::string &request) {
        // A send may take only part of the request, so the loop continues from where it stopped.
        // MSG_NOSIGNAL makes a closed connection an error return instead of a signal that would
        // end the process.
        for (size_t sent = 0; sent < request.size();) {
            const ssize_t wrote = ::send(m_fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (wrote <= 0) {
                return false;
            }
            sent += size_t(wrote);
        }
        // Reads until the buffer holds one complete answer. An answer may come in several pieces,
        // so the head and the length are looked up again after each read.
        for (;;) {
            const size_t headEnd = m_buffer.find("\r\n\r\n");
            if (headEnd != std::string::npos) {
                const size_t lengthAt = m_buffer.find("Content-Length: ");
                // A match beyond the end of the head would be text from the body and does not
                // count as the header.
                if (lengthAt == std::string::npos || lengthAt > headEnd) {
                    fail("an answer without Content-Length");
                }
                // 16 is the length of the header's name with its colon and space; the conversion
                // stops at the line end after the digits.
                const size_t length = std::stoul(m_buffer.substr(lengthAt + 16));
                // The 4 is the blank line that ends the head. With the head ending at 100 and a
                // 15-byte body, 119 bytes make the answer complete.
                if (m_buffer.size() >= headEnd + 4 + length) {
                    if (m_buffer.compare(0, 12, "HTTP/1.1 200") != 0) {
                        fail("unexpected answer: " + m_buffer.substr(0, headEnd));
                    }
                    // The answer is complete and valid, but the server will close after it, so the
                    // caller is told not to reuse this connection.
                    const bool closing = m_buffer.substr(0, headEnd).find("Connection: close") != std::string::npos;
                    // Removes just this answer, so the next exchange starts at the beginning of
                    // the next one.
                    m_buffer.erase(0, headEnd + 4 + length);
                    return !closing;
                }
            }
            char chunk[4096];
            const ssize_t got = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (got <= 0) {
                fail("the server closed the connection before answering");
            }
            m_buffer.append(chunk, size_t(got));
        }
    }

private:
    int m_fd = -1;
    std::string m_buffer;
};

struct Figures {
    double keptMedianUs = 0, keptP99Us = 0, freshMedianUs = 0, freshP99Us = 0, perSecond = 0;
};

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(fraction * double(values.size())))];
}

double elapsedUs(Clock::time_point since) {
    return std::chrono::duration<double, std::micro>(Clock::now() - since).count();
}

// Runs the same three tests one after another on whatever server listens on the port, so the peer
// and nginx get identical treatment from the same client code.
Figures measure(int port, int roundTrips, int seconds, int connections) {
    const std::string request = messageRequest();
    Figures figures;
    {
        Connection connection(port);
        // These answers are not sampled, so first-use costs on either side stay out of the
        // figures.
        for (int i = 0; i < 100; ++i) {  // warm-up
            connection.exchange(request);
        }
        std::vector<double> samples;
        for (int i = 0; i < roundTrips; ++i) {
            const auto start = Clock::now();
            // A server that closes after an answer would break the next exchange, and the
            // kept-alive figure would not mean what it says, so this is an error.
            if (!connection.exchange(request)) {
                fail("the server does not keep connections alive");
            }
            samples.push_back(elapsedUs(start));
        }
        figures.keptMedianUs = percentile(samples, 0.5);
        figures.keptP99Us = percentile(samples, 0.99);
    }
    {
        std::vector<double> samples;
        // A quarter of the round trips, 500 for the default 2000.
        for (int i = 0; i < roundTrips / 4; ++i) {
            // Starts before the connection is opened, so the TCP handshake is included. The sample
            // is taken before the end of the loop body, so closing the socket is not.
            const auto start = Clock::now();
            Connection connection(port);
            // Whether the server wants to close does not matter here, because the connection is
            // dropped after one answer anyway.
            connection.exchange(request);
            samples.push_back(elapsedUs(start));
        }
        figures.freshMedianUs = percentile(samples, 0.5);
        figures.freshP99Us = percentile(samples, 0.99);
    }
    std::atomic<bool> stop{false};
    std::atomic<long> done{0};
    std::vector<std::thread> clients;
    const auto start = Clock::now();
    for (int c = 0; c < connections; ++c) {
        clients.emplace_back([&] {
            Connection connection(port);
            // Each thread counts on its own and adds to the shared total once at the end, so the
            // clients do not contend for one counter while being measured.
            long mine = 0;
            // Relaxed order is enough, as the flag guards no other data; joining the threads is
            // what makes their totals visible.
            while (!stop.load(std::memory_order_relaxed)) {
                connection.exchange(request);
                ++mine;
            }
            done += mine;
        });
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stop = true;
    for (auto &client : clients) {
        client.join();
    }
    // Measured after the joins, so the last answers in flight are in both the count and the time:
    // 40,100 messages in 5.0125 s give 8000 per second.
    figures.perSecond = double(done.load()) / (elapsedUs(start) / 1e6);
    return figures;
}

// Owns a started process. If it is still running when the object goes, for instance because an
// exception unwinds main, it is killed and reaped.
struct Child {
    pid_t pid = -1;
    ~Child() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    // Stops it and yields its peak resident memory in MiB.
    double stop() {
        ::kill(pid, SIGTERM);
        int status = 0;
        // wait4 both reaps the process and fills in its resource usage, which is no longer
        // available afterwards.
        rusage usage{};
        ::wait4(pid, &status, 0, &usage);
        // The system may give the number to another process once this one is reaped, so it is
        // forgotten here and the destructor leaves it alone.
        pid = -1;
        // Linux reports this in KiB, so 51,200 becomes 50 MiB.
        return double(usage.ru_maxrss) / 1024.0;
    }
};

// The parent returns with the child's pid straight away, without knowing whether the program
// started or is ready. The callers find that out by polling the output or the port.
Child spawn(const std::vector<std::string> &arguments, const std::string &output) {
    Child child;
    child.pid = ::fork();
    if (child.pid == 0) {
        // Standard output and error share this one open file and its position, so their text
        // follows on instead of overwriting each other.
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, 1);
        ::dup2(out, 2);
        std::vector<char *> argv;
        for (const auto &argument : arguments) {
            argv.push_back(const_cast<char *>(argument.c_str()));
        }
        // execv finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        // Reached only if execv failed. Standard error is already redirected, so the reason lands
        // in the output file, and _exit leaves without running the exit handlers copied from the
        // parent.
        std::perror("exec");
        ::_exit(127);
    }
    return child;
}

// Lets the system choose a port by binding a socket, then closes it so that nginx can bind the
// same number.
int freePort() {
    const tavvel::test::BoundLoopbackSocket bound = tavvel::test::bindLoopbackSocket();
    if (bound.fd < 0) {
        fail("cannot find a free loopback port");
    }
    ::close(bound.fd);
    return bound.port;
}

// Opens a connection and closes it again without sending a request; success means something is
// listening.
bool accepting(int port) {
    const int fd = tavvel::test::connectLoopback(port);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

// A file that does not exist yet gives an empty string, so the log can be polled before the child
// has created it.
std::string readFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The port from serve's first status line.
int waitForServePort(const std::string &output) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
        const std::string text = readFile(output);
        // A plain text search is enough here, without parsing the JSON; 7 is the length of the key
        // with its quotes and colon.
        const size_t at = text.find("\"port\":");
        if (at != std::string::npos) {
            return std::atoi(text.c_str() + at + 7);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    fail("tavvel-cli serve did not report its port:\n" + readFile(output));
}

// The ratio is always tavvel / nginx: above 1 a time is longer, a rate higher.
void print(const char *what, double tavvel, double nginx, const char *unit) {
    std::printf("%-44s tavvel %10.1f %-5s nginx %10.1f %-5s ratio %.2f\n", what, tavvel, unit, nginx, unit,
                tavvel / nginx);
}

}  // namespace

int main(int argc, char **argv) {
    std::string cli;
    std::string nginx = "/usr/sbin/nginx";
    int roundTrips = 2000;
    int seconds = 5;
    int connections = 8;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // Takes the next argument and moves the loop past it. A missing one gives an empty string,
        // which the numeric options read as 0 and raise to their minimum.
        const auto value = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (argument == "--cli") {
            cli = value();
        } else if (argument == "--nginx") {
            nginx = value();
        } else if (argument == "--round-trips") {
            // At least 100 leaves 25 samples for the test with new connections, so its percentiles
            // have values to pick from.
            roundTrips = std::max(100, std::atoi(value().c_str()));
        } else if (argument == "--seconds") {
            seconds = std::max(1, std::atoi(value().c_str()));
        } else if (argument == "--connections") {
            connections = std::max(1, std::atoi(value().c_str()));
        } else {
            std::fprintf(stderr,
                         "usage: %s --cli PATH [--round-trips N] [--seconds S] [--connections C] [--nginx PATH]\n",
                         argv[0]);
            return 2;
        }
    }
    // Both child processes are declared inside this block, so a failure anywhere in it stops them
    // before the handler reports the error.
    try {
        if (cli.empty() || ::access(cli.c_str(), X_OK) != 0) {
            fail("give the tavvel-cli executable with --cli");
        }
        if (::access(nginx.c_str(), X_OK) != 0) {
            fail(nginx + " is missing (Debian package nginx)");
        }
        // A writable array and not a string literal, because mkdtemp replaces the X characters in
        // place.
        char pattern[] = "/tmp/message-bench-XXXXXX";
        const std::string work = ::mkdtemp(pattern);

        // No port is given on the command line; the peer reports its own in the log, and that is
        // where it is read from.
        Child peer = spawn({cli, "serve", "--json", "--no-discovery", "--accept", "none", "--name", "Bench receiver",
                            "--data-dir", work + "/data", "--receive-dir", work + "/received"},
                           work + "/serve.log");
        const int peerPort = waitForServePort(work + "/serve.log");
        const Figures tavvel = measure(peerPort, roundTrips, seconds, connections);
        // Stopping the peer here yields its peak memory after the full load, and also frees the
        // machine before nginx is measured.
        const double peerPeakMiB = peer.stop();

        const int nginxPort = freePort();
        std::filesystem::create_directories(work + "/nginx");
        // The temporary stream closes at the end of the statement, so the file is complete before
        // nginx starts. Without a daemon or master process, the spawned pid is the one that serves
        // and gets the stop signal. The high request limit keeps nginx from closing a connection
        // mid-test, which measure() would treat as a failure. The temp paths keep it inside the
        // work folder, so it needs no rights elsewhere.
        std::ofstream(work + "/nginx/nginx.conf")
            << "daemon off; master_process off; worker_processes 1; pid " << work << "/nginx/nginx.pid;\n"
            << "error_log stderr warn;\nevents { worker_connections 1024; }\n"
            << "http { access_log off; keepalive_requests 1000000; client_body_temp_path " << work << "/nginx;\n"
            << " proxy_temp_path " << work << "/nginx; fastcgi_temp_path " << work << "/nginx; uwsgi_temp_path " << work
            << "/nginx; scgi_temp_path " << work << "/nginx;\n"
            << " server { listen 127.0.0.1:" << nginxPort
            << "; location / { default_type \"application/json; charset=utf-8\";"
            << " return 200 '{\"status\":\"ok\"}'; } } }\n";
        Child server = spawn({nginx, "-p", work + "/nginx", "-c", work + "/nginx/nginx.conf", "-e", "stderr"},
                             work + "/nginx.log");
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        // The port is already known, so a successful connection serves as the sign that nginx is
        // ready. Its log is shown if that takes more than 10 seconds.
        while (!accepting(nginxPort)) {
            if (Clock::now() > deadline) {
                fail("nginx did not start:\n" + readFile(work + "/nginx.log"));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const Figures baseline = measure(nginxPort, roundTrips, seconds, connections);
        // Only the stopping matters here; the peak memory it yields is not used, as the report
        // gives that figure for the peer alone.
        server.stop();
        // Done after both processes have ended, so neither is still writing to the folder.
        std::filesystem::remove_all(work);

        std::printf("POST /message, %d round trips, %d kept-alive connections for %d s; ratio = tavvel / nginx\n",
                    roundTrips, connections, seconds);
        print("round trip, kept-alive, median", tavvel.keptMedianUs, baseline.keptMedianUs, "us");
        print("round trip, kept-alive, 99th percentile", tavvel.keptP99Us, baseline.keptP99Us, "us");
        print("round trip, new connection, median", tavvel.freshMedianUs, baseline.freshMedianUs, "us");
        print("round trip, new connection, 99th percentile", tavvel.freshP99Us, baseline.freshP99Us, "us");
        print("messages per second, kept-alive", tavvel.perSecond, baseline.perSecond, "msg/s");
        std::printf("%-44s %.1f MiB\n", "peer peak memory", peerPeakMiB);
        return 0;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "message_bench: %s\n", error.what());
        return 1;
    }
}
