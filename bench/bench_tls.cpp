// A TLS port's stream, against a baseline measured in the same run: one
// client's stream of 80-character lines over TLS 1.3, timed from its
// connect until the server has closed the connection after the client's
// close_notify, into
//  - socat -u OPENSSL-LISTEN:P,cert=...,verify=0 OPEN:/dev/null (the
//    baseline: decrypted and thrown away);
//  - the console watcher with --watch-data --format text --tls-cert/--tls-key,
//    its standard output into /dev/null (goal: at least 0.8);
//  - the window with --listen --watch-data and the same certificate, its
//    log kept in memory as the window keeps it (goal: at least 0.6).
// The same client (OpenSSL's libssl, in this program) for all three; the
// server's close is where each has taken the whole stream in.
// Usage: bench_tls [PATH-TO-vardelune] [megabytes]

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "benchsupport.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The client: the stream over TLS, then close_notify and the end of its
// sending side, then a wait for the server's close. The seconds it took.
double tlsStream(int port, long long total, const std::string &block)
{
    SSL_CTX *context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION);
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    const auto start = Clock::now();
    const int s = connectWithin(port, 20);
    SSL *ssl = SSL_new(context);
    SSL_set_fd(ssl, s);
    SSL_set_tlsext_host_name(ssl, "localhost");
    if (SSL_connect(ssl) != 1) {
        ERR_print_errors_fp(stderr);
        std::exit(1);
    }
    long long sent = 0;
    while (sent < total) {
        const int n = int(std::min<long long>(total - sent, (long long)block.size()));
        int off = 0;
        while (off < n) {
            const int w = SSL_write(ssl, block.data() + off, n - off);
            if (w <= 0) {
                ERR_print_errors_fp(stderr);
                std::exit(1);
            }
            off += w;
        }
        sent += n;
    }
    SSL_shutdown(ssl);
    ::shutdown(s, SHUT_WR);
    // Whatever the server sends back (its own close_notify, a session
    // ticket) until it closes.
    char buffer[4096];
    while (::recv(s, buffer, sizeof buffer, 0) > 0) {
    }
    const double took = seconds(start);
    SSL_free(ssl);
    ::close(s);
    SSL_CTX_free(context);
    return took;
}

bool makeCertificate(const std::string &folder)
{
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + folder + "/key.pem' -out '"
                                + folder + "/cert.pem' -subj /CN=localhost -days 2 >/dev/null 2>&1 && chmod 600 '"
                                + folder + "/key.pem'";
    return std::system(command.c_str()) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string program = argc > 1 ? argv[1] : VARDELUNE_PROGRAM;
    const long long megabytes = argc > 2 ? std::atoll(argv[2]) : 256;
    const long long total = megabytes << 20;
    std::signal(SIGPIPE, SIG_IGN);
    if (std::system("command -v socat >/dev/null 2>&1 && command -v openssl >/dev/null 2>&1") != 0) {
        std::printf("TLS stream: socat or openssl is not installed (apt-get install socat openssl); no baseline, "
                    "no figure\n");
        return 0;
    }
    char folderTemplate[] = "/tmp/bench_tls.XXXXXX";
    const char *made = ::mkdtemp(folderTemplate);
    if (!made || !makeCertificate(made)) {
        std::fprintf(stderr, "no certificate made\n");
        return 1;
    }
    const std::string folder = made;
    const std::string cert = folder + "/cert.pem";
    const std::string key = folder + "/key.pem";
    const std::string block = streamBlock();
    // The window keeps its settings (and nothing else) in a folder of the
    // run's own.
    const std::vector<std::string> windowEnv{"XDG_CONFIG_HOME=" + folder, "XDG_DATA_HOME=" + folder};

    std::vector<double> socat, watcher, window;
    for (int round = 0; round < 3; ++round) {
        int port = freePort(9300);
        pid_t pid = spawn(
                {"socat", "-u",
                 "OPENSSL-LISTEN:" + std::to_string(port) + ",reuseaddr,cert=" + cert + ",key=" + key + ",verify=0",
                 "OPEN:/dev/null"},
                devNull(), devNull());
        waitListening(port, 20);
        socat.push_back(tlsStream(port, total, block));
        stop(pid);

        port = freePort(9300);
        pid = spawn({program, "--headless", "--port", std::to_string(port), "--watch-data", "--format", "text",
                     "--tls-cert", cert, "--tls-key", key},
                    devNull(), devNull());
        waitListening(port, 20);
        watcher.push_back(tlsStream(port, total, block));
        stop(pid);

        port = freePort(9300);
        pid = spawn({program, "--port", std::to_string(port), "--listen", "--watch-data", "--tls-cert", cert,
                     "--tls-key", key},
                    devNull(), devNull(), windowEnv);
        waitListening(port, 20);
        window.push_back(tlsStream(port, total, block));
        stop(pid);
    }
    const double s = median(socat), w = median(watcher), g = median(window);
    const double mb = double(total) / 1e6;
    std::printf("TLS stream of %lld MiB, until the server's close: socat OPENSSL-LISTEN into /dev/null %.0f MB/s\n",
                megabytes, mb / s);
    std::printf("  console watcher --watch-data into /dev/null %.0f MB/s: %.2f of socat (goal: at least 0.8)\n", mb / w,
                s / w);
    std::printf("  window --watch-data, its log in memory      %.0f MB/s: %.2f of socat (goal: at least 0.6)\n", mb / g,
                s / g);
    std::system(("rm -rf '" + folder + "'").c_str());
    return 0;
}
