// The busy pointer over every window of the program while a load or save of
// the site list runs longer than a moment. The site database has no window;
// it reaches the pointer through this hook, in place while the object lives.
#pragma once

#include "platform/LongWork.h"

class TBusyPointer : public TBusyHook {
public:
    TBusyPointer() = default;

    void Busy() override;
    void Idle() override;

private:
    ScopedBusyHook scope_{*this};
    bool shown_ = false;
};
