/*
 * Turns the demo's command line into a set of options, and supplies the usage text and the
 * printable mode names. One table of demodulator modes serves parsing, the help text and the
 * lookup from number back to name, so the three agree. Parsing stops at the first bad argument
 * with a message for the caller; defaults that depend on other flags are settled only after the
 * last argument.
 */
#include "tools/k317demo/demo_options.h"

#include <charconv>
#include <cstring>
#include <iterator>

namespace {

struct ModeName {
    const char* name;
    uint32_t mode;
};

// The order here is the order in the usage text. Names must match exactly, in lower case, and the
// numbers have gaps: 3, for example, has no name.
constexpr ModeName kModes[] = {{"cw", 0},  {"am", 1},    {"fm", 2},   {"lsb", 4}, {"usb", 5},
                               {"sam", 8}, {"sync", 13}, {"isb", 14}, {"drm", 18}};

// Accepts text only if the number takes up all of it: for "12x" the conversion stops at the x,
// short of the end, and the result is false. Leading spaces and a plus sign are refused too.
template <class T>
bool ParseNumber(const char* text, T& value) {
    const char* end = text + std::strlen(text);
    auto [last, error] = std::from_chars(text, end, value);
    return error == std::errc() && last == end && last != text;
}

bool ParseMode(const char* text, uint32_t& mode) {
    for (const ModeName& entry : kModes) {
        if (std::strcmp(text, entry.name) == 0) {
            mode = entry.mode;
            return true;
        }
    }
    return false;
}

} // namespace

// Writes the error only when it returns nullopt. A repeated flag overrides the earlier one, and
// help does not end the parsing, so a bad argument after it still fails.
std::optional<DemoOptions> ParseDemoOptions(int argc, char** argv, std::string& error) {
    DemoOptions options;
    bool frequencyGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--help" || flag == "-h") {
            options.help = true;
            continue;
        }
        if (flag == "--usb") {
            options.usb = true;
            continue;
        }
        // Tested before the value is looked for, so that an unknown last argument is reported as
        // unknown. The final else below takes whatever passes here for the output flag, so a new
        // flag needs its own branch as well.
        const bool known = flag == "--seconds" || flag == "--ddc1-type" || flag == "--frequency" ||
                           flag == "--mode" || flag == "--output";
        if (!known) {
            error = "unknown argument " + flag;
            return std::nullopt;
        }
        if (i + 1 >= argc) {
            error = flag + " needs a value";
            return std::nullopt;
        }
        // Takes the next argument whatever it looks like: "--output --usb" names a file "--usb".
        const char* value = argv[++i];
        bool valid = false;
        if (flag == "--seconds") {
            valid = ParseNumber(value, options.seconds) && options.seconds > 0 &&
                    options.seconds <= 3600;
        } else if (flag == "--ddc1-type") {
            valid = ParseNumber(value, options.ddc1Type) && options.ddc1Type <= 32;
        } else if (flag == "--frequency") {
            valid = ParseNumber(value, options.frequency) && options.frequency < 100'000'000;
            frequencyGiven = true;
        } else if (flag == "--mode") {
            valid = ParseMode(value, options.mode);
        } else {
            options.output = value;
            valid = !options.output.empty();
        }
        if (!valid) {
            error = "bad value for " + flag + ": " + value;
            return std::nullopt;
        }
    }
    // Waits until the loop is over so that the order of the two flags does not matter; a frequency
    // given explicitly wins.
    if (options.usb && !frequencyGiven) {
        options.frequency = kUsbCarrierHz;
    }
    return options;
}

std::string DemoUsage(const char* program) {
    std::string modes;
    for (const ModeName& entry : kModes) {
        modes += modes.empty() ? "" : "|";
        modes += entry.name;
    }
    return std::string("usage: ") + program +
           " [--usb] [--seconds S] [--ddc1-type T] [--frequency HZ] [--mode M] [--output FILE]\n"
           "Receives from the simulated receiver: DDC1, DDC2 and demodulated audio, with a live\n"
           "meter, and writes the audio as a 48 kHz WAV file.\n"
           "  --usb            receive instead from a simulated USB receiver plugged in below the\n"
           "                   K317 driver, through the whole stack: library, device I/O, kernel\n"
           "                   stand-in, driver, USB bus stand-in, the receiver's firmware\n"
           "  --seconds S      how long to receive (default 3, at most 3600)\n"
           "  --ddc1-type T    DDC1 type 0..32 (default 0: 25,000 samples per second)\n"
           "  --frequency HZ   frequency to receive, below 100 MHz (default 20000000, a carrier;\n"
           "                   with --usb 10000000, a carrier of the USB receiver)\n"
           "  --mode M         demodulator mode, " +
           modes +
           " (default cw: the carrier becomes an 800 Hz tone)\n"
           "  --output FILE    WAV file to write (default k317demo.wav)\n"
           "  --help           this text\n";
}

const char* DemodulatorModeName(uint32_t mode) {
    for (const ModeName& entry : kModes) {
        if (entry.mode == mode) {
            return entry.name;
        }
    }
    return "?";
}
