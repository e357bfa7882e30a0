// Stub programs for the shell tests: small scripts put first on PATH that
// write down what they were started with.
#pragma once

#include <chrono>
#include <string>
#include <vector>

// Sets PATH for the lifetime of the object, then puts the old value back.
class ScopedPath {
public:
    explicit ScopedPath(const std::string& value);
    ~ScopedPath();
    ScopedPath(const ScopedPath&) = delete;
    ScopedPath& operator=(const ScopedPath&) = delete;

private:
    std::string old_;
    bool had_ = false;
};

// A #!/bin/sh program `name` in `folder` that writes each argument into
// outFolder/arg.N, the listing of its open descriptors into outFolder/fds, its
// pid into outFolder/pid, then (after waiting for outFolder/go when
// waitForGo is set, for at most 10 s) the argument count into
// outFolder/count, the last file it writes. Gives the stub's path.
std::string WriteRecordingStub(const std::string& folder, const std::string& name,
                               const std::string& outFolder, bool waitForGo = false);

// A #!/bin/sh program `name` in `folder` running `body`. Gives its path.
std::string WriteShellProgram(const std::string& folder, const std::string& name, const std::string& body);

// An executable file that the kernel refuses to run (its interpreter is missing).
std::string WriteBrokenProgram(const std::string& folder, const std::string& name);

// What a recording stub was started with, once it has finished (empty and a
// test failure when it never did).
std::vector<std::string> RecordedArguments(const std::string& outFolder);

std::string ReadText(const std::string& path);
