// The two lists that the save loop writes in turn, and that a database must
// hold after the loop was killed at any moment.
#pragma once

#include <string>
#include <vector>

struct KillEntry {
    std::string caption;
    std::vector<std::string> subItems;
};

// Large enough that a save takes a good part of the time, so that kills land
// in every step of it; different in count, texts and sub-items.
inline std::vector<KillEntry> KillList(char which)
{
    std::vector<KillEntry> list;
    const int count = which == 'A' ? 3000 : 2000;
    for (int i = 0; i < count; ++i) {
        KillEntry e{std::string(1, which) + " site " + std::to_string(i),
                    {"http://" + std::string(1, which) + std::to_string(i) + ".example/"}};
        if (which == 'B' && i % 7 == 0)
            e.subItems.push_back("extra " + std::to_string(i));
        list.push_back(std::move(e));
    }
    return list;
}
