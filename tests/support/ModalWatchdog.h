// For the tests that answer a real box: a box (or any modal window) still
// open once the limit has passed is closed and fails the test, so that a
// fault cannot hang the run. Armed from construction until destruction.
#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>

class ModalWatchdog {
public:
    explicit ModalWatchdog(std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                ADD_FAILURE() << "box still open: " << modal->windowTitle().toStdString();
                modal->close();
            }
        });
        timer_.start(limit);
    }
    ModalWatchdog(const ModalWatchdog&) = delete;
    ModalWatchdog& operator=(const ModalWatchdog&) = delete;

private:
    QTimer timer_;
};
