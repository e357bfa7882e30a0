#include "sitedb/IdleSaveWork.h"

#include <QCoreApplication>

TIdleSaveWork::TIdleSaveWork(TSiteList& sites, TKeptBody& body) : sites_(sites), body_(body)
{
    timer_.setInterval(0);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        if (!RunSlice())
            timer_.stop();
    });
}

void TIdleSaveWork::Start()
{
    if (QCoreApplication::instance() && !body_.Done())
        timer_.start();
}

bool TIdleSaveWork::RunSlice()
{
    // Nothing may unwind through the event loop: a slice that fails leaves
    // the work to the next save, which reports what goes wrong then.
    try {
        body_.Changed(sites_.TakeFirstChange());
        return !body_.Build(sites_, std::chrono::steady_clock::now() + kSlice);
    } catch (...) {
        body_.Forget();
        return false;
    }
}
