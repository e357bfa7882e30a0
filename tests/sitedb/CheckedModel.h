// Qt's model tester on a model for the lifetime of this object: every
// complaint it has about the model's signals and answers fails the test.
#pragma once

#include <QAbstractItemModelTester>
#include <gtest/gtest.h>

#include <memory>

class CheckedModel {
public:
    explicit CheckedModel(QAbstractItemModel* model)
    {
        // One handler for all the testers alive at once: a second install
        // would take the first for the handler to pass other messages to.
        if (Alive()++ == 0)
            Previous() = qInstallMessageHandler(&Complaint);
        tester_ = std::make_unique<QAbstractItemModelTester>(
            model, QAbstractItemModelTester::FailureReportingMode::Warning);
    }
    ~CheckedModel()
    {
        tester_.reset();
        if (--Alive() == 0)
            qInstallMessageHandler(Previous());
    }
    CheckedModel(const CheckedModel&) = delete;
    CheckedModel& operator=(const CheckedModel&) = delete;

private:
    static int& Alive()
    {
        static int alive = 0;
        return alive;
    }
    static QtMessageHandler& Previous()
    {
        static QtMessageHandler previous = nullptr;
        return previous;
    }
    static void Complaint(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (type != QtDebugMsg && context.category && qstrcmp(context.category, "qt.modeltest") == 0)
            ADD_FAILURE() << "model tester: " << message.toStdString();
        else if (Previous())
            Previous()(type, context, message);
    }

    std::unique_ptr<QAbstractItemModelTester> tester_;
};
