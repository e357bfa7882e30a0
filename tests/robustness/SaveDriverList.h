// The list that the save driver saves, and that its test expects to find.
#pragma once

#include <string>
#include <utility>
#include <vector>

inline std::vector<std::pair<std::string, std::string>> SaveDriverList()
{
    return {{"Saved by nobody", "http://nobody.example/"}};
}
