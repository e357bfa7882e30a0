#include "tests/support/LeakCheck.h"

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <string>
#include <vector>

void KeepLoadedObjectsForTheLeakCheck()
{
    // The names first: dlopen inside dl_iterate_phdr's callback would take
    // the loader's lock that the walk holds.
    std::vector<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            if (info->dlpi_name && *info->dlpi_name)
                static_cast<std::vector<std::string>*>(data)->emplace_back(info->dlpi_name);
            return 0;
        },
        &names);
    // RTLD_NOLOAD loads nothing new; RTLD_NODELETE makes every later
    // dlclose of the object leave it mapped.
    for (const std::string& name : names)
        dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

void PlantLeakWhenAsked()
{
    if (!std::getenv("QUORVEL_TEST_PLANT_LEAK"))
        return;
    // volatile: the compiler may not drop an allocation nothing reads.
    char* volatile block = static_cast<char*>(std::malloc(96));
    std::memset(block, 1, 96);
    block = nullptr;
}
