/*
 * Turns the script text into a DecoderScript, one line at a time. ParseLine picks the directive by
 * its first word, and ParseInit and ParseBlock read on from the same word stream. The first bad
 * line ends the parse with false, and what earlier lines set stays in the script.
 */
#include "decoder_script.h"

#include <sstream>

namespace k317drm {
namespace {

bool ParseBlock(std::istringstream& words, DecoderScript& script) {
    uint32_t block = 0;
    std::string action;
    if (!(words >> block >> action)) {
        return false;
    }
    static const std::map<std::string, BlockAction> kActions = {
        {"error", BlockAction::Error},   {"invalid", BlockAction::Invalid},
        {"frames", BlockAction::Frames}, {"silent", BlockAction::Silent},
        {"die", BlockAction::Die},
    };
    const auto found = kActions.find(action);
    if (found == kActions.end()) {
        return false;
    }
    BlockDirective directive{found->second, 0};
    const bool takesValue =
        directive.Action == BlockAction::Error || directive.Action == BlockAction::Frames;
    // Only these two actions need a number; the others keep the value 0.
    if (takesValue && !(words >> directive.Value)) {
        return false;
    }
    // A multimap keeps directives for the same block in line order, so "at 3 invalid" and "at 3
    // frames 10" both apply to block 3.
    script.Blocks.emplace(block, directive);
    return true;
}

bool ParseInit(std::istringstream& words, DecoderScript& script) {
    std::string what;
    if (!(words >> what)) {
        return false;
    }
    if (what == "silent") {
        script.Init = InitAction::Silent;
    } else if (what == "die") {
        script.Init = InitAction::Die;
    } else {
        // Any other word has to start with a decimal number: for one like "abc" std::stoul throws,
        // which ParseScript turns into false.
        script.Init = InitAction::Answer;
        script.InitStatus = static_cast<uint32_t>(std::stoul(what));
    }
    return true;
}

bool ParseLine(const std::string& line, DecoderScript& script) {
    // Without a '#', find gives npos and substr keeps the whole line.
    std::istringstream words(line.substr(0, line.find('#')));
    std::string keyword;
    if (!(words >> keyword)) {
        return true; // blank or comment
    }
    if (keyword == "init") {
        return ParseInit(words, script);
    }
    if (keyword == "frames") {
        return static_cast<bool>(words >> script.Frames);
    }
    if (keyword == "audio") {
        std::string pattern;
        words >> pattern;
        script.Audio = pattern == "ramp" ? AudioPattern::Ramp : AudioPattern::Echo;
        return pattern == "ramp" || pattern == "echo";
    }
    if (keyword == "at") {
        return ParseBlock(words, script);
    }
    return false;
}

} // namespace

bool ParseScript(const std::string& text, DecoderScript& script) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        try {
            if (!ParseLine(line, script)) {
                return false;
            }
        } catch (const std::exception&) { // a number out of range
            return false;
        }
    }
    return true;
}

} // namespace k317drm
