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
        Previous() = qInstallMessageHandler(&Complaint);
        tester_ = std::make_unique<QAbstractItemModelTester>(
            model, QAbstractItemModelTester::FailureReportingMode::Warning);
    }
    ~CheckedModel()
    {
        tester_.reset();
        qInstallMessageHandler(Previous());
    }
    CheckedModel(const CheckedModel&) = delete;
    CheckedModel& operator=(const CheckedModel&) = delete;

private:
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
