// Wires a button to a form's command. The command runs to its end inside the
// click, and a failure goes to the application's error handler there, so it
// never unwinds through Qt's own frames.
#pragma once

#include "platform/ApplicationState.h"

#include <QAbstractButton>

template <typename Form>
void ConnectCommand(QAbstractButton* button, Form* form, void (Form::*command)())
{
    QObject::connect(button, &QAbstractButton::clicked, form,
                     [form, command] { RunCommand([form, command] { (form->*command)(); }); });
}
