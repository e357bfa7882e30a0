// A window reference (Form1, Form2, Form3): set as soon as the window object
// exists, before its controls are built, and cleared when it goes, also when
// building it fails half-way.
#pragma once

template <typename Form>
class FormReference {
public:
    FormReference(Form*& reference, Form* form) : reference_(reference) { reference_ = form; }
    ~FormReference() { reference_ = nullptr; }
    FormReference(const FormReference&) = delete;
    FormReference& operator=(const FormReference&) = delete;

private:
    Form*& reference_;
};
