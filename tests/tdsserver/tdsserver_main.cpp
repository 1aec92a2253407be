// tdsserver --port 4311 --model FILE.json
// Serves the model on 127.0.0.1 until SIGINT or SIGTERM.
#include "ModelJson.h"
#include "TdsServer.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <pthread.h>
#include <string>

namespace {

// Every argument error ends here with exit code 2; the program test expects 2 and this usage text
// for its NoModel and BadPort cases.
int usage()
{
    std::fprintf(stderr, "usage: tdsserver [--port N] --model FILE.json\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    long port = 4311;
    QString modelPath;
    // Options are read in flag-value pairs. A flag given last without a value, or any other word,
    // falls to usage. A repeated flag overwrites its earlier value.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--port" || arg == "--model") && i + 1 < argc) {
            const char* value = argv[++i];
            if (arg == "--model") {
                modelPath = QString::fromLocal8Bit(value);
            } else {
                char* end = nullptr;
                port = std::strtol(value, &end, 10);
                // strtol must use up the whole value. "x" leaves end at the start and "80a" leaves
                // 'a', so both are refused. 0 is accepted, and the program test passes it and then
                // takes the real port from the printed line.
                if (*value == '\0' || *end != '\0' || port < 0 || port > 65535)
                    return usage();
            }
        } else {
            return usage();
        }
    }
    if (modelPath.isEmpty())
        return usage();

    // Block the stop signals before any thread starts, so that only sigwait sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // Any exception from loading the model or starting the server becomes exit code 1 with its
    // message, such as the "cannot read the model" text that the program test looks for.
    try {
        tds::Server server(tds::loadModel(modelPath), static_cast<uint16_t>(port));
        server.start();
        std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(server.port()));
        // A reader on a pipe needs the port line before it can connect, and stdout on a pipe is
        // fully buffered, so the line is flushed at once.
        std::fflush(stdout);
        int sig = 0;
        // The stop signals are blocked, so they stay pending until this call takes one. The server
        // is then stopped and main returns 0.
        sigwait(&stopSignals, &sig);
        server.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tdsserver: %s\n", e.what());
        return 1;
    }
    return 0;
}
