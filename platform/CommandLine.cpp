/*
 * One index walks the text once: each round of the outer loop skips blanks and builds one
 * argument, and the inner loop ends it at an unquoted blank or the end of the text.
 */
#include "platform/CommandLine.h"

std::vector<std::string> SplitWindowsCommandLine(const std::string& parameters)
{
    std::vector<std::string> args;
    const std::size_t n = parameters.size();
    std::size_t i = 0;
    auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    for (;;) {
        while (i < n && isBlank(parameters[i]))
            ++i;
        if (i >= n)
            break;
        std::string arg;
        // A quote that is never closed takes the rest of the text, blanks included.
        bool quoted = false;
        while (i < n && (quoted || !isBlank(parameters[i]))) {
            const char c = parameters[i];
            if (c == '\\') {
                const std::size_t start = i;
                while (i < n && parameters[i] == '\\')
                    ++i;
                const std::size_t count = i - start;
                if (i < n && parameters[i] == '"') {
                    // Three backslashes and a quote add one backslash and a literal quote; two add
                    // one backslash, and the quote toggles quoted.
                    arg.append(count / 2, '\\');
                    if (count % 2 == 1) {
                        arg += '"';
                        ++i;
                    } // an even run leaves the quote to act next round
                } else {
                    arg.append(count, '\\');
                }
            } else if (c == '"') {
                if (quoted && i + 1 < n && parameters[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg += c;
                ++i;
            }
        }
        // Pushed even when empty, so a bare "" still counts as an argument.
        args.push_back(std::move(arg));
    }
    return args;
}
