// Starting a program detached from this one: its own session, no descriptor
// of ours, no handler or blocked signal of ours, and never our child.
#pragma once

#include <string>
#include <vector>

enum class SpawnStage : int { None = 0, Fork, Directory, Exec };

// Where a start failed, and the system's error there.
struct SpawnFailure {
    int stage = 0; // a SpawnStage
    int error = 0;
};

// Starts args[0] (a path) with args, in `directory` when one is given, as the
// child of a short-lived intermediate process, so that the program is never
// our child: nothing of ours waits for it and no zombie is left when it ends.
// We wait only for the intermediate, which ends at once, and learn through a
// close-on-exec pipe whether the exec itself succeeded. No command shell runs.
bool SpawnDetached(const std::vector<std::string>& args, const char* directory, SpawnFailure& failure);

// A program started as SpawnDetached starts it, whose end is watched for a
// while: the intermediate process stays and waits up to `limit` for the
// program, then leaves it be. `fd` (close-on-exec, the caller's to close
// through CollectSpawnWatch) can be read once the watch is over.
struct SpawnWatch {
    int fd = -1;
    int intermediate = -1; // a pid; our child, reaped by CollectSpawnWatch
};
bool SpawnWatched(const std::vector<std::string>& args, const char* directory, int limitMs, SpawnFailure& failure,
                  SpawnWatch& watch);

// What the watch saw, once `watch.fd` can be read (before that, this waits
// for it): the program's wait status when it ended within the limit, none
// when it was still running. Closes the descriptor and reaps the
// intermediate process.
struct SpawnEnd {
    bool ended = false;
    int status = 0;
};
SpawnEnd CollectSpawnWatch(SpawnWatch& watch);
