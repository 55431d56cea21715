// The routing console's command dispatcher and batch-file readers over arbitrary text, on a console
// with nothing open: the first line is a command, the whole input also a batch file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "zr_test.h"

namespace {

std::string g_file;

// One batch file per process; the commands read it by name.
const std::string &batch_file()
{
    if (g_file.empty())
        g_file = "/tmp/fuzz-routecon-" + std::to_string(getpid());
    return g_file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static zr_test_t console;
    zr_test_init(&console);
    FILE *none = std::fopen("/dev/null", "r");
    zr_test_set_input(none);
    // The console prints on standard output; the fuzzer's own reports go to standard error.
    static FILE *quiet = std::freopen("/dev/null", "w", stdout);
    (void)quiet;

    std::string text(reinterpret_cast<const char *>(data), size);
    std::string line = text.substr(0, text.find_first_of("\n\0", 0, 2));
    zr_test_process_line(&console, line.data());

    if (FILE *f = std::fopen(batch_file().c_str(), "w")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
        for (const char *cmd : {"S ", "T ", "R "}) {
            std::string batch = cmd + batch_file();
            zr_test_process_line(&console, batch.data());
        }
        std::remove(batch_file().c_str());
    }
    zr_test_set_input(nullptr);
    std::fclose(none);
    return 0;
}
