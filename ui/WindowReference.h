// A window reference (Form1, Form2, Form3): set as soon as the window object
// exists, before its controls are built, and cleared when it goes, also when
// building it fails half-way.
#pragma once

template <typename Form>
class WindowReference {
public:
    WindowReference(Form*& reference, Form* form) : reference_(reference) { reference_ = form; }
    ~WindowReference() { reference_ = nullptr; }
    WindowReference(const WindowReference&) = delete;
    WindowReference& operator=(const WindowReference&) = delete;

private:
    Form*& reference_;
};
