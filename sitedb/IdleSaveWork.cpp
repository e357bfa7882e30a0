#include "sitedb/IdleSaveWork.h"

#include <QCoreApplication>

namespace {

std::chrono::milliseconds g_startDelay = TIdleSaveWork::kDefaultStartDelay;

} // namespace

ScopedIdleStartDelay::ScopedIdleStartDelay(std::chrono::milliseconds delay) : ScopedValue(g_startDelay, delay) {}

TIdleSaveWork::TIdleSaveWork(TSiteList& sites, TKeptBody& body) : sites_(sites), body_(body)
{
    delay_.setSingleShot(true);
    QObject::connect(&delay_, &QTimer::timeout, [this] {
        if (!body_.Done()) // a save may have done it meanwhile
            timer_.start();
    });
    timer_.setInterval(0);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        if (!RunSlice())
            timer_.stop();
    });
}

void TIdleSaveWork::Start()
{
    timer_.stop();
    if (QCoreApplication::instance() && !body_.Done())
        delay_.start(g_startDelay);
}

bool TIdleSaveWork::RunSlice()
{
    // Nothing may unwind through the event loop: a slice that fails leaves
    // the work to the next save, which reports what goes wrong then. The
    // failed build has dropped what it made, but not the stream the load
    // read: the list has not changed for it.
    try {
        TellBodyOfChanges(sites_, body_);
        return !body_.Build(sites_, std::chrono::steady_clock::now() + kSlice);
    } catch (...) {
        return false;
    }
}
